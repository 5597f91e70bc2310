#include "lib/startup.hpp"

int main(int argc, char** argv) { nuvo::app_main(argc, argv); }
