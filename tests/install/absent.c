// Part of a library that the tests never put where the loader looks.
int nuvo_absent(void) { return 0; }
