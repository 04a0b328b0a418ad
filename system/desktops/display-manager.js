// A stand-in for GDM on the system bus, for GNOME Shell run headless without a
// display manager: the shell builds its lock screen only when
// org.gnome.DisplayManager answers a Version of at least 3.5.91.
// Run by gjs as root; the rig's bus policy lets root own the name.
const {Gio, GLib} = imports.gi;

const INTERFACE = `<node>
  <interface name="org.gnome.DisplayManager.Manager">
    <property name="Version" type="s" access="read"/>
  </interface>
</node>`;

const manager = Gio.DBusExportedObject.wrapJSObject(INTERFACE, {
    get Version() {
        return '43.0';
    },
});
manager.export(Gio.DBus.system, '/org/gnome/DisplayManager/Manager');
Gio.bus_own_name_on_connection(Gio.DBus.system, 'org.gnome.DisplayManager',
    Gio.BusNameOwnerFlags.NONE, null, () => imports.system.exit(1));
new GLib.MainLoop(null, false).run();
