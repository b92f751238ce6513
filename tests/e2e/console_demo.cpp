// Placeholder: the demo is being written.
int main() { return 0; }
