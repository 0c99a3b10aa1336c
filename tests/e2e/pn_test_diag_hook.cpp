// Test hook of the end-to-end tests, linked into the sample device's test
// build beside the relation hook: it plays an application that raises and
// clears channel diagnoses (the sample raises none) and pulls and plugs
// submodules (the sample plugs its own at start-up only), through the
// application interface.
//
// The test writes the file "pn_test_diag" into the device's working
// directory, one command: "add SLOT SUBSLOT CHANNEL ERROR" (a channel
// diagnosis with alarm; prints "test hook: diag added <handle>" or "test
// hook: diag refused <status>"), "remove HANDLE" (with alarm; prints
// "test hook: diag removed <status>"), "pull SLOT SUBSLOT" or "plug SLOT
// SUBSLOT MODULE SUBMODULE" (the idents in hex; prints "test hook: diag
// pulled <status>" or
// "test hook: diag plugged <status>"). The main loop finds the file, removes
// it and carries the command out.
#define OXEL_ID OXEL_ID_APPL
#include "pn_includes.h"
#include "oxel_main.h"
#include "pn_oxel.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kTrigger = "pn_test_diag";

OXEL_STAGE_HANDLER_T mStage;

void diagLoop(void)
{
    if (access(kTrigger, R_OK) != 0) {
        return;
    }
    OXEL_PNIO_T* pHandle = nullptr;
    if (OXEL_RES_ERR(oxel_pnioInstGetById(&pHandle, 0)) || pHandle == nullptr) {
        return;
    }
    std::ifstream in(kTrigger);
    std::string cmd;
    in >> cmd;
    if (cmd == "add") {
        unsigned slot = 0;
        unsigned subslot = 0;
        unsigned chan = 0;
        unsigned err = 0;
        in >> slot >> subslot >> chan >> err;
        (void)unlink(kTrigger);
        uint16_t hdl = 0;
        const OXEL_STATUS_T res = oxel_pnioDiagChanDiagAdd(
            pHandle, &hdl, 0, static_cast<uint16_t>(slot), static_cast<uint16_t>(subslot),
            static_cast<uint16_t>(chan), static_cast<uint16_t>(err), OXEL_FALSE, OXEL_FALSE, OXEL_TRUE);
        if (OXEL_RES_OK(res)) {
            std::printf("test hook: diag added %u\n", static_cast<unsigned>(hdl));
        } else {
            std::printf("test hook: diag refused %d\n", static_cast<int>(res));
        }
    } else if (cmd == "remove") {
        unsigned hdl = 0;
        in >> hdl;
        (void)unlink(kTrigger);
        const OXEL_STATUS_T res = oxel_pnioDiagChanDiagRemove(pHandle, static_cast<uint16_t>(hdl), OXEL_TRUE);
        std::printf("test hook: diag removed %d\n", static_cast<int>(res));
    } else if (cmd == "pull" || cmd == "plug") {
        unsigned slot = 0;
        unsigned subslot = 0;
        unsigned mod = 0;
        unsigned submod = 0;
        in >> slot >> subslot >> std::hex >> mod >> submod;
        (void)unlink(kTrigger);
        const auto s = static_cast<uint16_t>(slot);
        const auto ss = static_cast<uint16_t>(subslot);
        const bool pull = cmd == "pull";
        const OXEL_STATUS_T res = pull ? oxel_pnioSubmodPull(pHandle, 0, s, ss)
                                       : oxel_pnioSubmodPlug(pHandle, 0, s, ss, mod, submod);
        std::printf("test hook: diag %s %d\n", pull ? "pulled" : "plugged", static_cast<int>(res));
    } else {
        (void)unlink(kTrigger);
        std::printf("test hook: diag command unknown\n");
    }
    std::fflush(stdout);
}

OXEL_STATUS_T diagStart(void)
{
    return oxel_mainLoopReg(diagLoop);
}

// Registered before the framework starts: the last stage adds the loop step.
[[maybe_unused]] const bool mRegistered = oxel_mainStageReg(OXEL_STAGE_OXEL, &mStage, OXEL_STAGE_INIT, diagStart) == OXEL_OK;

} // namespace
