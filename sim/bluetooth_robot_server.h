#pragma once

#include <memory>
#include <string>
#include <thread>

#include "wake_up_event.h"

class VirtualBuggy;

// Puts the virtual buggy on Bluetooth, as a robot with a serial port module: on this
// computer's adapters, through bluetoothd. With a serial port service, a program on another
// computer (or on another adapter of this one) connects as it would to a real robot; the raw
// listener on channel 1 stands for a robot that offers no service record at all. Either way
// an agent accepts pairing without asking, as a robot without buttons or screen does.
class BluetoothRobotServer {
  public:
    explicit BluetoothRobotServer(VirtualBuggy& served);
    ~BluetoothRobotServer();
    BluetoothRobotServer(const BluetoothRobotServer&) = delete;
    BluetoothRobotServer& operator=(const BluetoothRobotServer&) = delete;

    // Publishes the serial port service on RFCOMM channel 1 (rawChannel1 false), or listens on
    // channel 1 with no service record (true). false when it cannot; problem then says why.
    bool Listen(bool rawChannel1);
    void Stop();

    std::string problem;

  private:
    bool RegisterWithBlueZ(bool withProfile);
    bool ListenOnChannel1();
    void Run();
    void Unregister();

    struct BlueZSide;  // the system's Bluetooth stack, where there is one to serve on

    VirtualBuggy& buggy;
    std::unique_ptr<BlueZSide> bluez;
    WakeUpEvent stopEvent;
    std::jthread worker;  // last: joined before what it uses goes
};
