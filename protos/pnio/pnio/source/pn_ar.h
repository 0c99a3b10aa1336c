// Application relations: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

// The relation's identity, as far as the device model needs it.
struct AR_T {
    uint8_t arUUID[16];
};

struct PN_INSTANCE_AR_T {
    uint32_t reserved;
};

// Reasons (ErrorCode2) for ending every relation.
constexpr uint8_t ERR_CODE2_DCP_STATION_NAME_CHANGED = 31;
constexpr uint8_t ERR_CODE2_DCP_RESET_TO_FACTORY_SETTINGS = 32;

// TRUE while a relation is in use and not marked for removal.
OXEL_BOOL_T PN_arCheckActive(PN_INSTANCE_T* pPnio);
// Marks every relation in use for removal with errCode2.
void AR_deleteAll(PN_INSTANCE_T* pPnio, uint8_t errCode2);

IOD_STATUS_T AR_init(PN_INSTANCE_T* pPnio);
void PN_arDeleteARLoop(PN_INSTANCE_T* pPnio);
// IOD_OK with the AR, else IOD_NOT_FOUND; no AR exists until connections are built.
IOD_STATUS_T PN_arGetById(PN_INSTANCE_T* pPnio, uint32_t id, AR_T** ppAr);
