#pragma once

#include "stream_result.h"

// A robot that lives in this process (the virtual buggy). The program attaches one to the link
// so that "simulator" can be connected like any other robot.
class InProcessRobot {
  public:
    virtual ~InProcessRobot() = default;
    // Hands out our end of a fresh stream whose other end the robot serves.
    [[nodiscard]] virtual StreamResult OpenStream() = 0;
};
