#define OXEL_ID OXEL_ID_PNIO
#include "pn_includes.h"

#include "pn_oxel.h"
#include "pn_oxel_cm.h"
#include "pn_pnio.h"

static_assert(oxel_pnioResToOxel(IOD_OK) == OXEL_OK);

namespace {

PN_INSTANCE_T* local(OXEL_PNIO_T* pPnio)
{
    OXEL_HALT_IF_NULL(pPnio);
    return pPnio->pInstLocal.load();
}

// The application's text must fit the variable that keeps it.
OXEL_STATUS_T textCheck(const char* str, unsigned len, uint32_t maxLen)
{
    if (str == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    if (len > maxLen) {
        oxel_logErr("text of %u bytes exceeds %u bytes", len, static_cast<unsigned>(maxLen));
        return OXEL_ERR_OUT_OF_RANGE;
    }
    return OXEL_OK;
}

} // namespace

OXEL_STATUS_T oxel_pnioVendorIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id)
{
    return oxel_pnioResToOxel(PN_devSetVendorId(local(pPnio), id));
}

OXEL_STATUS_T oxel_pnioDeviceIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id)
{
    return oxel_pnioResToOxel(PN_devSetDeviceId(local(pPnio), id));
}

OXEL_STATUS_T oxel_pnioHwRevSetImpl(OXEL_PNIO_T* pPnio, uint16_t revHw)
{
    return oxel_pnioResToOxel(PN_devSetHwRev(local(pPnio), revHw));
}

OXEL_STATUS_T oxel_pnioSwRevSetImpl(OXEL_PNIO_T* pPnio, char chrPrefix, uint8_t idFuncEnh, uint8_t idBugfix,
                                    uint8_t idIntChange, uint16_t cntRev)
{
    return oxel_pnioResToOxel(PN_devSetSwRev(local(pPnio), chrPrefix, idFuncEnh, idBugfix, idIntChange, cntRev));
}

OXEL_STATUS_T oxel_pnioProfileIdSetImpl(OXEL_PNIO_T* pPnio, uint16_t id, uint16_t type)
{
    return oxel_pnioResToOxel(PN_devSetProfileId(local(pPnio), id, type));
}

OXEL_STATUS_T oxel_pnioOrderIdSetImpl(OXEL_PNIO_T* pPnio, const char* strOrder, unsigned lenOrder)
{
    const OXEL_STATUS_T res = textCheck(strOrder, lenOrder, PN_OXEL_CM_ORDER_ID_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetOrderId(local(pPnio), strOrder, lenOrder));
}

OXEL_STATUS_T oxel_pnioSerialNumSetImpl(OXEL_PNIO_T* pPnio, const char* strSerial, unsigned lenSerial)
{
    const OXEL_STATUS_T res = textCheck(strSerial, lenSerial, PN_OXEL_CM_SERIAL_NR_LEN);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    return oxel_pnioResToOxel(PN_devSetSerialNr(local(pPnio), strSerial, lenSerial));
}
