#include "bluetooth_robot_server.h"

// Serving as a Bluetooth robot takes a stack that lets a program publish a service and accept
// pairing for the adapter; the buggy is served over TCP on Windows.
struct BluetoothRobotServer::BlueZSide {};

BluetoothRobotServer::BluetoothRobotServer(VirtualBuggy& served) : buggy(served) {}

BluetoothRobotServer::~BluetoothRobotServer() = default;

bool BluetoothRobotServer::Listen(bool) {
    problem =
        "the virtual buggy can be a Bluetooth robot on Linux only; on Windows use --listen "
        "HOST:PORT";
    return false;
}

void BluetoothRobotServer::Stop() {}
