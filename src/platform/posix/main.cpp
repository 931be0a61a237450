// velkscan on a POSIX host.
int main() { return 0; }
