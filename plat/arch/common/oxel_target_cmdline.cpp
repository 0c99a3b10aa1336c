// Reads the command line with getopt_long and applies each option as it is met, so an option takes
// effect even if a later one is wrong. OXEL_OK lets start-up go on; OXEL_OK_SHUTDOWN follows the
// help text and makes the caller end the program.
#define OXEL_ID OXEL_ID_TGT
#include "oxel_includes.h"
#include "oxel_board.h"

#include <cstdio>
#include <getopt.h>

OXEL_STATUS_T oxel_targetCmdline(int argc, char** argv)
{
    static const struct option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"interface", required_argument, nullptr, 'i'},
        {"button", no_argument, nullptr, 'b'},
        {"ethignore", no_argument, nullptr, 'e'},
        {nullptr, 0, nullptr, 0},
    };
    // Restarts the scan at the first argument, since getopt keeps its position in a global.
    optind = 1;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, "hi:be", longOptions, nullptr)) != -1) {
        switch (opt) {
        case 'e':
            gOxelTgtLinuxEthErrIgnore.store(OXEL_TRUE);
            break;
        case 'i':
            oxel_targetSetInterface(optarg);
            break;
        case 'b':
            oxel_targetBsimInit();
            break;
        // Takes -h as well as an unknown option or a missing argument, for which getopt_long
        // returns '?'.
        default:
            oxel_targetCmdlineHelp(argc > 0 ? argv[0] : "");
            return OXEL_OK_SHUTDOWN;
        }
    }
    return OXEL_OK;
}

void oxel_targetCmdlineHelp(const char* strName)
{
    std::printf("Yelt GmbH - OXEL - Commandline Help\n");
    std::printf("***********************************\n");
    std::printf("\n");
    std::printf("Syntax: %s [Options]\n", strName);
    std::printf("\n");
    std::printf("Options:\n");
    std::printf("  -h, --help                this help\n");
    std::printf("  -i, --interface name      Ethernet interface (default: %s)\n", OXEL_TARGET_ETH_IFACE);
    std::printf("  -b, --button              button simulator\n");
    std::printf("  -e, --ethignore           ignore Ethernet errors (debug feature)\n");
    std::printf("\n");
}
