// A stand-in for the host's help library: answers the help call with the
// topic it was given plus 100.
extern "C" __attribute__((visibility("default"))) int QVHtmlHelpA(void*, const char*, int, int, int, int topic) {
    return topic + 100;
}
