// Blocks that the font, type and toolkit libraries keep for the life of the process (fontconfig's
// pattern caches that pango holds, GLib's type system, GTK's display state and its accessibility
// bus, WebKit's engine singletons and its network stack); none are ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libX11.so\n"
         "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libsoup-3.0.so\nleak:libdbus-1.so\n";
}
