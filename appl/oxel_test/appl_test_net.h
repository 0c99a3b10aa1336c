// The test application's network part: a UDP echo channel, a UDP control
// channel for the IPv4 settings and a stored test setting, used by the
// end-to-end tests.
#pragma once

#include "oxel_types.h"

// Every datagram is sent back to its sender.
constexpr uint16_t APPL_TEST_NET_PORT_ECHO = 7777;
// One text command per datagram, answered with one datagram:
//   "ip?"                        -> "ip <ip> <mask> <gw> temp|perm"
//   "ipset <ip> <mask> <gw> temp|perm" -> "ok" | "error 0x<status>" (saved when perm)
//   "set <text>", "settmp <text>" -> "ok" | "error ..." (stored and saved; settmp temporary)
//   "get"                        -> "setting=<text> tmp=<text>"
constexpr uint16_t APPL_TEST_NET_PORT_CTRL = 7778;
// Bytes of the stored texts.
constexpr uint32_t APPL_TEST_NET_SETTING_LEN = 32;

// From appl_init: registers the configuration module of the test settings.
OXEL_STATUS_T appl_testNetInit(void);
// From appl_setup: opens and activates the two channels.
OXEL_STATUS_T appl_testNetSetup(void);
