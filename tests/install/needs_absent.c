// Needs libnuvo-absent.so.1, which the tests never put where the loader looks.
int nuvo_absent(void);
int main(void) { return nuvo_absent(); }
