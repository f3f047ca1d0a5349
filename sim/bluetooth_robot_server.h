#pragma once

#include <string>
#include <thread>

#include "sd_bus_handle.h"
#include "unique_fd.h"

class VirtualBuggy;

// Puts the virtual buggy on Bluetooth, as a robot with a serial port module: on this
// computer's adapters, through bluetoothd. With a serial port service, a program on another
// computer (or on another adapter of this one) connects as it would to a real robot; the raw
// listener on channel 1 stands for a robot that offers no service record at all. Either way
// an agent accepts pairing without asking, as a robot without buttons or screen does.
class BluetoothRobotServer {
  public:
    explicit BluetoothRobotServer(VirtualBuggy& served) : buggy(served) {}
    ~BluetoothRobotServer() { Stop(); }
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

    VirtualBuggy& buggy;
    SdBus bus;  // used by the constructor's thread until Run starts, then only by Run
    SdBusSlot agentSlot;
    SdBusSlot profileSlot;
    bool profileRegistered = false;
    UniqueFd listener;  // the raw channel-1 listener, when there is one
    UniqueFd stopEvent;
    std::jthread worker;  // last: joined before what it uses goes
};
