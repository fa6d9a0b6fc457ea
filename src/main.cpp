#include "lib/run_app.hpp"

// The arguments are not read: the program takes no options.
int main(int, char**) { zorvin::lib::run_app(); }
