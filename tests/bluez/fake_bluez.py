#!/usr/bin/python3
"""A stand-in for bluetoothd on a private bus: one adapter, one paired device, the profile
manager and Device1.ConnectProfile, enough to drive the RFCOMM transport through BlueZ's
Profile1 hand-over. The device's serial port is a socket pair; its far end plays a robot that
answers the API version request with one byte.

Events go to stdout, one per line, for the test to wait on:
READY, REGISTERED <uuid> role=<role>, UNREGISTERED, CONNECT <uuid>, NEWCONN-REPLY ok|<error>,
ROBOT-RX <hex>, ROBOT-EOF, STALLED GetManagedObjects.
"""
import argparse
import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERIAL_PORT_UUID = '00001101-0000-1000-8000-00805f9b34fb'
ROBOT_API_VERSION = b'\x04'


def emit(line):
    print(line, flush=True)


class BlueZError(dbus.exceptions.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


class ObjectManager(dbus.service.Object):
    def __init__(self, bus, adapter_path, device_path, address):
        super().__init__(bus, '/')
        self.tree = {
            dbus.ObjectPath(adapter_path): {
                'org.bluez.Adapter1': {'Address': '00:01:02:03:04:05', 'Powered': True},
            },
            dbus.ObjectPath(device_path): {
                'org.bluez.Device1': {
                    'Address': address, 'Alias': 'Fake robot', 'Paired': True,
                    'Trusted': False, 'Adapter': dbus.ObjectPath(adapter_path),
                },
            },
        }
        self.stall = False
        self.stalled = []

    @dbus.service.method('org.freedesktop.DBus.ObjectManager', out_signature='a{oa{sa{sv}}}',
                         async_callbacks=('ok', 'fail'))
    def GetManagedObjects(self, ok, fail):
        if self.stall:
            self.stalled.append((ok, fail))
            emit('STALLED GetManagedObjects')
        else:
            ok(self.tree)


class ProfileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/bluez')
        self.bus = bus
        self.profiles = {}  # uuid -> (owner, path)
        self.kept_fds = []  # bluetoothd's own copies of handed-over sockets
        bus.add_signal_receiver(self.owner_changed, 'NameOwnerChanged',
                                'org.freedesktop.DBus', 'org.freedesktop.DBus',
                                '/org/freedesktop/DBus')

    @dbus.service.method('org.bluez.ProfileManager1', in_signature='osa{sv}',
                         sender_keyword='sender')
    def RegisterProfile(self, path, uuid, options, sender=None):
        for owner, known_path in self.profiles.values():
            if owner == sender and known_path == path:
                raise BlueZError('org.bluez.Error.AlreadyExists', 'Already Exists')
        if uuid in self.profiles:
            raise BlueZError('org.bluez.Error.NotPermitted', 'UUID already registered')
        self.profiles[uuid] = (sender, path)
        emit(f'REGISTERED {uuid} role={options.get("Role", "")}')

    @dbus.service.method('org.bluez.ProfileManager1', in_signature='o', sender_keyword='sender')
    def UnregisterProfile(self, path, sender=None):
        for uuid, (owner, known_path) in list(self.profiles.items()):
            if owner == sender and known_path == path:
                self.forget(uuid)
                emit('UNREGISTERED')
                return
        raise BlueZError('org.bluez.Error.DoesNotExist', 'Does Not Exist')

    def forget(self, uuid):
        del self.profiles[uuid]
        for fd in self.kept_fds:
            os.close(fd)
        self.kept_fds = []

    def owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        for uuid, (owner, _) in list(self.profiles.items()):
            if owner == name:
                self.forget(uuid)


class Robot:
    """The far end of the serial port: answers the API version request, reports what it gets."""

    def __init__(self, sock):
        self.sock = sock
        GLib.io_add_watch(sock.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self.readable)

    def readable(self, _fd, _condition):
        try:
            data = self.sock.recv(1024)
        except OSError:
            data = b''
        if not data:
            emit('ROBOT-EOF')
            self.sock.close()
            return False
        emit('ROBOT-RX ' + data.hex())
        if b'\x00\x1a' in data:
            self.sock.send(ROBOT_API_VERSION)
        return True


class Device(dbus.service.Object):
    def __init__(self, bus, path, manager, args):
        super().__init__(bus, path)
        self.bus = bus
        self.path = path
        self.manager = manager
        self.args = args
        self.robots = []
        self.pending = []  # calls left unanswered on purpose
        self.refused_once = False

    @dbus.service.method('org.bluez.Device1', in_signature='s', async_callbacks=('ok', 'fail'))
    def ConnectProfile(self, uuid, ok, fail):
        emit(f'CONNECT {uuid}')
        mode = self.args.mode
        if mode == 'hang':
            self.pending.append((ok, fail))
        elif mode == 'error':
            fail(BlueZError(self.args.error_name, self.args.error_message))
        elif mode == 'no-newconn':
            ok()
        elif mode == 'refuse-once' and not self.refused_once:
            self.refused_once = True
            fail(BlueZError('org.bluez.Error.Failed', 'br-connection-refused'))
        elif uuid not in self.manager.profiles:
            fail(BlueZError('org.bluez.Error.NotAvailable', 'br-connection-profile-unavailable'))
        else:
            self.hand_over(uuid, ok, fail)

    def hand_over(self, uuid, ok, fail):
        owner, profile_path = self.manager.profiles[uuid]
        ours, robot_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        ours.setblocking(False)  # as BlueZ's socket layer leaves it
        self.robots.append(Robot(robot_end))
        kept = os.dup(ours.fileno())
        self.manager.kept_fds.append(kept)
        profile = dbus.Interface(self.bus.get_object(owner, profile_path), 'org.bluez.Profile1')

        # As in bluetoothd: ConnectProfile is answered only once NewConnection has been.
        def replied():
            emit('NEWCONN-REPLY ok')
            ok()

        def failed(error):
            emit('NEWCONN-REPLY ' + error.get_dbus_name())
            fail(BlueZError('org.bluez.Error.Failed', 'br-connection-refused'))

        profile.NewConnection(dbus.ObjectPath(self.path), dbus.types.UnixFd(ours.fileno()),
                              dbus.Dictionary({}, signature='sv'),
                              reply_handler=replied, error_handler=failed, timeout=5)
        ours.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--address', default='00:11:22:33:44:55')
    parser.add_argument('--mode', choices=['ok', 'error', 'hang', 'no-newconn', 'refuse-once'],
                        default='ok')
    parser.add_argument('--error-name', default='org.bluez.Error.Failed')
    parser.add_argument('--error-message', default='br-connection-page-timeout')
    parser.add_argument('--stall-object-manager', action='store_true',
                        help='never answer GetManagedObjects')
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    adapter_path = '/org/bluez/hci0'
    device_path = adapter_path + '/dev_' + args.address.upper().replace(':', '_')
    keep = [ObjectManager(bus, adapter_path, device_path, args.address)]
    keep[0].stall = args.stall_object_manager
    manager = ProfileManager(bus)
    keep += [manager, Device(bus, device_path, manager, args)]
    name = dbus.service.BusName('org.bluez', bus, do_not_queue=True)
    emit('READY')
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, keep
    return 0


if __name__ == '__main__':
    sys.exit(main())
