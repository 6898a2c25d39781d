/*
 * Ends the process through exit_now with the event loop's status.
 */
#include "app/app_main.h"

int main(int argc, char* argv[]) {
    stovrin::exit_now(stovrin::run_app(argc, argv));
}
