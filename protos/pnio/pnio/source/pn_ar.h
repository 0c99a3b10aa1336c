// Application relations: stand-in until the module is built; its start-up and loop
// steps do nothing and succeed, so the stack's start-up order runs through.
#pragma once

#include "oxel_types.h"
#include "pn_status.h"

struct PN_INSTANCE_T;

// Connection states; a relation is in use once it has left CMDEV_W_CIND.
enum CMDEV_STATE_T : uint32_t {
    CMDEV_W_CIND = 0,
    CMDEV_W_PIND = 1,
    CMDEV_W_PIND_IOACT = 2,
    CMDEV_W_ARDY = 3,
    CMDEV_W_RDYC = 4,
    CMDEV_DATA = 5,
};

// ARProperties: another relation (a supervisor) may take over the submodules.
constexpr uint32_t PN_AR_PROP_SUPERVISOR_TO_ALLOW = 0x00000008;

// The relation, as far as the device model and the expected configuration
// need it.
struct AR_T {
    int32_t id;
    CMDEV_STATE_T state;
    uint8_t arUUID[16];
    uint32_t properties;
    OXEL_BOOL_T deleteFlag;
};

// pAr: the table of numArMax relations. Nothing creates it until relations
// are built, so AR_findAR finds none (a test may hand it a table).
struct PN_INSTANCE_AR_T {
    AR_T* pAr;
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
// The relation in use, not marked for removal, with that UUID; NULL for
// none and for the nil UUID.
AR_T* AR_findAR(PN_INSTANCE_T* pPnio, const uint8_t* arUUID);
// IOD_OK with the AR, else IOD_NOT_FOUND; no AR exists until connections are built.
IOD_STATUS_T PN_arGetById(PN_INSTANCE_T* pPnio, uint32_t id, AR_T** ppAr);
