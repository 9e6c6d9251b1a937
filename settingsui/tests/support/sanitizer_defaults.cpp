// Under the leak checker: Qt's offscreen platform plug-in keeps its screen
// objects until the process ends. Its stacks are only seen whole with the
// slow unwinder, since the Qt libraries have no frame pointers.
extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

}  // extern "C"
