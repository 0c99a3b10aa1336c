// Board support of the Linux target: task priority map, the five storage
// regions kept in files of the working directory, the activity LED and the
// button simulator.
#pragma once

#include "oxel_types.h"

constexpr uint32_t OXEL_TGT_LED_ACT_BIT = 1u << 0;
constexpr char OXEL_TGT_LED_ON = '1';
constexpr char OXEL_TGT_LED_OFF = '0';
#define OXEL_TGT_LED_ACT_DIR "/sys/class/leds/led0"
#define OXEL_TGT_LED_ACT_BRIG_PATH OXEL_TGT_LED_ACT_DIR "/brightness"
#define OXEL_TGT_LED_ACT_TRIG_PATH OXEL_TGT_LED_ACT_DIR "/trigger"

OXEL_STATUS_T oxel_tgtBoardSpecInit(void);

// Default LED functions of the Linux target, for a board without an LED of
// its own: the mask is only kept in memory, and a change is logged. This
// board uses the Raspberry Pi 2 LED instead (oxel_targetSetLeds and its
// siblings), so nothing calls these here.
void oxel_tgtLedDfltSet(uint32_t leds);
void oxel_tgtLedDfltClear(uint32_t leds);  // does nothing
uint32_t oxel_tgtLedDfltGet(void);

// Button simulator, started by the option "-b".
OXEL_STATUS_T oxel_targetBsimInit(void);
OXEL_STATUS_T oxel_targetBsim(void* pArg);

// Test seam: the LED class directory holding "brightness" and "trigger"
// (default OXEL_TGT_LED_ACT_DIR). The device program never changes it; the
// unit tests point it at a folder of their own, as this machine has no LED.
void oxel_tgtLedDirSet(const char* strDir);
const char* oxel_tgtLedBrightnessPath(void);

// Raspberry Pi 2 board initialisation: takes the LED from the kernel's
// trigger and switches it off. Not registered on the generic board.
OXEL_STATUS_T oxel_tgtBoardRpi2Init(void);
