/*
 * Entry point: passes the arguments to VelmoraApp::main and returns its exit code.
 */
#include "app/velmora_app.h"

int main(int argc, char *argv[])
{
    return VelmoraApp::main(argc, argv);
}
