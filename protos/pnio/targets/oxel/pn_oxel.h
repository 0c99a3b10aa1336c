// Application interface of the stack: the application's handle, the link
// of a stack instance to it, the translation of stack results, and the
// identity setters used at run time.
#pragma once

#include <atomic>

#include "oxel_types.h"
#include "oxel_inst.h"
#include "pn_status.h"

struct PN_INSTANCE_T;
struct OXEL_PNIO_T;
struct OXEL_PNIO_CB_DATA_T;
enum OXEL_PNIO_CB_ID_T : uint32_t;

using OXEL_PNIO_FUNC_CB_T = OXEL_STATUS_T (*)(OXEL_PNIO_T* pPnio, OXEL_PNIO_CB_ID_T id, OXEL_PNIO_CB_DATA_T* pData);

// The application's handle: an instance of type OXEL_ID_PNIO in the
// framework's instance list, so it starts with the instance header.
struct OXEL_PNIO_T {
    OXEL_INSTANCE_HEADER(hdr);
    OXEL_BOOL_T flgDuxAc;
    // Set after the handle is in the instance list, which the main loop walks.
    std::atomic<PN_INSTANCE_T*> pInstLocal;
    void* pInstAc;
    void* pInstCc;
};

// Part `oxel` of the stack instance.
struct PN_INSTANCE_OXEL_T {
    OXEL_PNIO_FUNC_CB_T oxel_pnioCb;
    OXEL_BOOL_T varFlgCyclic;
    OXEL_PNIO_T* pInstOxelPnio;
};

// Stack results as framework statuses carry this range.
constexpr OXEL_STATUS_T OXEL_RES_PNIO = 0x00300000u;
constexpr OXEL_STATUS_T OXEL_PNIO_RES_OFS = OXEL_RES_PNIO + 1;

// IOD_OK is OXEL_OK; any other code keeps its low 16 bits ORed with
// OXEL_PNIO_RES_OFS, and codes from IOD_OK_END_MARKER on are errors.
constexpr OXEL_STATUS_T oxel_pnioResToOxel(IOD_STATUS_T status)
{
    if (status == IOD_OK) {
        return OXEL_OK;
    }
    OXEL_STATUS_T res = (status & 0xFFFFu) | OXEL_PNIO_RES_OFS;
    if (status >= IOD_OK_END_MARKER) {
        res |= OXEL_ERROR;
    }
    return res;
}

// Identity at run time. The texts are refused (not halted on) when NULL or
// longer than their variable: they come from the application.
OXEL_STATUS_T oxel_pnioVendorIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id);
OXEL_STATUS_T oxel_pnioDeviceIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id);
OXEL_STATUS_T oxel_pnioHwRevSetImpl(OXEL_PNIO_T* pPnio, uint16_t revHw);
OXEL_STATUS_T oxel_pnioSwRevSetImpl(OXEL_PNIO_T* pPnio, char chrPrefix, uint8_t idFuncEnh, uint8_t idBugfix,
                                    uint8_t idIntChange, uint16_t cntRev);
OXEL_STATUS_T oxel_pnioProfileIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id, uint16_t type);
OXEL_STATUS_T oxel_pnioOrderIdSetImpl(OXEL_PNIO_T* pPnio, const char* strOrder, unsigned lenOrder);
OXEL_STATUS_T oxel_pnioSerialNumSetImpl(OXEL_PNIO_T* pPnio, const char* strSerial, unsigned lenSerial);
#define oxel_pnioVendorIdSet(...) oxel_pnioVendorIdSetImpl(__VA_ARGS__)
#define oxel_pnioDeviceIdSet(...) oxel_pnioDeviceIdSetImpl(__VA_ARGS__)
#define oxel_pnioHwRevSet(...) oxel_pnioHwRevSetImpl(__VA_ARGS__)
#define oxel_pnioSwRevSet(...) oxel_pnioSwRevSetImpl(__VA_ARGS__)
#define oxel_pnioProfileIdSet(...) oxel_pnioProfileIdSetImpl(__VA_ARGS__)
#define oxel_pnioOrderIdSet(...) oxel_pnioOrderIdSetImpl(__VA_ARGS__)
#define oxel_pnioSerialNumSet(...) oxel_pnioSerialNumSetImpl(__VA_ARGS__)
