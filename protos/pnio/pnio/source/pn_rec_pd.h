// Physical device (PDev) records: what the controller writes about the port
// and the interface (PDPortDataCheck and PDPortDataAdjust, PDInterfaceAdjust,
// the fast start-up FSHelloBlock), the parameterisation phase around a
// connect, the synchronisation that applies the parameters to the Ethernet
// port and to LLDP, the stored copy in variable 27/27, and the reads of the
// real, check and adjust data of the interface and the port.
//
// Threads: everything runs on "OXEL Main". The current set has no lock: the
// port-data diagnosis and LLDP's send step read it on the same thread. The
// two facts LLDP's frame build needs (multiple-interface mode, a forced MAU
// type) are also published as atomics, since the build runs wherever the
// configuration manager writes an LLDP setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "oxel_types.h"
#include "oxel_wire.h"
#include "pn_status.h"
#include "pn_types.h"

struct PN_INSTANCE_T;
struct AR_T;

constexpr uint32_t PN_REC_PDPORTDATA_PORT_CNT = 1;
constexpr uint8_t PN_REC_PEER_PORT_NAME_LEN = 14;
constexpr uint16_t PN_REC_PEER_STATION_NAME_LEN = 255;

// PeerToPeerBoundary bit 0: no LLDP sending on the port.
constexpr uint16_t PN_REC_P2P_LLDP_MASK = 0x0001;
// DCPBoundary: bit 0 identify filter, bit 1 hello filter.
constexpr uint16_t PN_REC_ADJ_DCP_IDENT = 0x0001;
constexpr uint16_t PN_REC_ADJ_DCP_HELLO = 0x0002;
constexpr uint16_t PN_REC_ADJ_DCP_MASK = 0x0003;

// Block types: the records, their sub-blocks and the read-only blocks.
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTDATACHECK = 0x0200;
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTDATAADJUST = 0x0202;
constexpr uint16_t PN_REC_BLK_TYPE_CHECKPEERS = 0x020A;
constexpr uint16_t PN_REC_BLK_TYPE_CHECKMAUTYPE = 0x020C;
constexpr uint16_t PN_REC_BLK_TYPE_ADJMAUTYPE = 0x020E;
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTDATAREAL = 0x020F;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEMRPDATAADJUST = 0x0211;
constexpr uint16_t PN_REC_BLK_TYPE_ADJLINKSTATE = 0x021B;
constexpr uint16_t PN_REC_BLK_TYPE_CHECKLINKSTATE = 0x021C;
constexpr uint16_t PN_REC_BLK_TYPE_ADJPEERTOPEER = 0x0224;
constexpr uint16_t PN_REC_BLK_TYPE_ADJDCP = 0x0225;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEDATAREAL = 0x0240;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEADJUST = 0x0250;
constexpr uint16_t PN_REC_BLK_TYPE_PDPORTSTATISTIC = 0x0251;
constexpr uint16_t PN_REC_BLK_TYPE_FSHELLOBLOCK = 0x0600;
constexpr uint16_t PN_REC_BLK_TYPE_PDINTERFACEFSUDATAADJUST = 0x0608;

// Fixed sizes of the blocks written and read here.
constexpr uint16_t PN_REC_PDPORTSTATISTIC = 32;
constexpr uint16_t PN_REC_PDINTERFACEADJUST_LEN = 12;
constexpr uint16_t PN_REC_FSHELLOBLOCK_LEN = 24;
constexpr uint16_t PN_REC_PDINTERFACEFSUDATAADJUST_LEN = 32;

// One parameter: set or not, and its value.
struct PN_REC_PDPORTDATA_CFG_SUB_T {
    OXEL_BOOL_T flag;
    uint16_t val;
};

// The expected neighbour (CheckPeers).
struct PN_REC_PDPORTDATA_CFG_PEERS_T {
    OXEL_BOOL_T flag;
    uint8_t numOfPeers;
    uint8_t peerPortNameLen;
    uint8_t peerPortName[PN_REC_PEER_PORT_NAME_LEN];
    uint8_t peerStationNameLen;
    uint8_t peerStationName[PN_REC_PEER_STATION_NAME_LEN];
};

struct PN_REC_PDPORTDATA_CFG_PORT_T {
    PN_REC_PDPORTDATA_CFG_SUB_T checkMauType;
    PN_REC_PDPORTDATA_CFG_SUB_T checkLinkState;
    PN_REC_PDPORTDATA_CFG_PEERS_T checkPeers;
    PN_REC_PDPORTDATA_CFG_SUB_T adjustMauType;
    PN_REC_PDPORTDATA_CFG_SUB_T adjustLinkState;
    PN_REC_PDPORTDATA_CFG_SUB_T adjustPeerToPeer;
    PN_REC_PDPORTDATA_CFG_SUB_T adjustDcp;
};

// The parameter set. Stored as 318 bytes (packed, little-endian, 4-byte
// flags), written and read field by field in the order of the fields here,
// so the stored file is the same on the 32-bit board and on a 64-bit host.
struct PN_REC_PDPORTDATA_CFG_T {
    PN_REC_PDPORTDATA_CFG_SUB_T adjustIface;
    PN_REC_PDPORTDATA_CFG_PORT_T ports[PN_REC_PDPORTDATA_PORT_CNT];
};

// The stored layout: a parameter is 6 bytes, CheckPeers 276, a port 312.
constexpr uint32_t PN_REC_PDPORTDATA_SUB_LEN = 4 + 2;
constexpr uint32_t PN_REC_PDPORTDATA_PEERS_LEN =
    4 + 1 + 1 + PN_REC_PEER_PORT_NAME_LEN + 1 + PN_REC_PEER_STATION_NAME_LEN;
constexpr uint32_t PN_REC_PDPORTDATA_PORT_LEN = 6 * PN_REC_PDPORTDATA_SUB_LEN + PN_REC_PDPORTDATA_PEERS_LEN;
constexpr uint32_t PN_REC_PDPORTDATA_CFG_LEN =
    PN_REC_PDPORTDATA_SUB_LEN + PN_REC_PDPORTDATA_PORT_CNT * PN_REC_PDPORTDATA_PORT_LEN;
static_assert(PN_REC_PDPORTDATA_PORT_LEN == 312 && PN_REC_PDPORTDATA_CFG_LEN == 318);

// The set as stored (image) and back. A CheckPeers whose port name length
// exceeds its field is dropped when read (flag cleared, logged); an image
// shorter than the set leaves the rest cleared.
void PN_recPDPortDataCfgToImage(const PN_REC_PDPORTDATA_CFG_T& cfg, std::span<uint8_t, PN_REC_PDPORTDATA_CFG_LEN> image);
void PN_recPDPortDataCfgFromImage(std::span<const uint8_t> image, PN_REC_PDPORTDATA_CFG_T* pCfg);

// Start-up (from RD_init): the stored set becomes the current set and is
// applied (first synchronisation: applied whatever it is, not stored).
IOD_STATUS_T PN_recPDPortDataLoad(PN_INSTANCE_T* pPnio);

// Writes: block is the record from its BlockType on (BlockLength + 4
// bytes). A result other than 0 is answered DF 80 B0 0A by the write service.
IOD_STATUS_T PN_recWritePDPortData(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api);
IOD_STATUS_T PN_recWrPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api,
                                       uint16_t slot, uint16_t subSlot);
IOD_STATUS_T PN_recWrPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> block, uint32_t api,
                                              uint16_t slot, uint16_t subSlot);
// The FSHelloBlock from its BlockType on (24 bytes).
PN_STATUS_T PN_recWrFsHelloBlock(PN_INSTANCE_T* pPnio, std::span<const uint8_t> subBlock);

// One sub-block of a PDPortDataCheck or PDPortDataAdjust record on its own:
// body is what follows its 6-byte header. Checked whole before it is set.
IOD_STATUS_T PN_recWriteCheckPeers(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t api, uint16_t slot,
                                   uint16_t subSlot);
IOD_STATUS_T PN_recWriteCheckMauType(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t api,
                                     uint16_t slot, uint16_t subSlot);
IOD_STATUS_T PN_recWriteCheckLinkState(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t api,
                                       uint16_t slot, uint16_t subSlot);
IOD_STATUS_T PN_recWritePdInterfaceMrpDataAdjust(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint32_t api,
                                                 uint16_t slot, uint16_t subSlot);
IOD_STATUS_T PN_recWriteAdjMauType(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot);
IOD_STATUS_T PN_recWriteAdjLinkState(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot);
IOD_STATUS_T PN_recWriteAdjPeerToPeer(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot);
IOD_STATUS_T PN_recWriteAdjDcp(PN_INSTANCE_T* pPnio, std::span<const uint8_t> body, uint16_t subSlot);

// The parameterisation phase: ParamStart at a connect (the set cleared,
// Adjust records accepted), ParamEnd on the RPC upkeep's pass after PrmEnd.
void PN_recPDPortDataParamStart(PN_INSTANCE_T* pPnio);
// The connect's call of ParamStart once its relation is set up: not for a
// device-access relation (ARProperties bit 8), which never ends a
// parameterisation and so would clear the running set of the controller's
// relation (its port checks with it) and leave Adjust writes open. TRUE
// when the phase was started.
OXEL_BOOL_T PN_recPDPortDataParamStartAr(PN_INSTANCE_T* pPnio, const AR_T* pAR);
IOD_STATUS_T PN_recPDPortDataParamEnd(PN_INSTANCE_T* pPnio);
// Clears the parameters and the fast start-up parameters (both DCP resets),
// applies and stores them.
IOD_STATUS_T PN_recPDPortDataReset(PN_INSTANCE_T* pPnio);
// Applies the current set; IOD_PARAM_ERR when the port runs or is forced
// to half duplex.
IOD_STATUS_T PN_recPDPortDataSync(PN_INSTANCE_T* pPnio);
// Stores the current set into variable 27/27 and saves the configuration.
void PN_recPDPortDataStore(PN_INSTANCE_T* pPnio);

// What LLDP's frame takes from the current set: PDInterfaceAdjust with
// MultipleInterfaceMode bit 0, and a MAU type forced by PDPortDataAdjust.
OXEL_BOOL_T PN_recPDPortDataMultiIf(PN_INSTANCE_T* pPnio);
OXEL_BOOL_T PN_recPDPortDataMauForced(PN_INSTANCE_T* pPnio, uint32_t portIdx);

// A neighbour's LLDP port ID split at its first '.': port name before it,
// station name after it; without a dot the whole port ID and the chassis ID.
struct PN_REC_PEER_NAMES_T {
    std::span<const uint8_t> port;
    std::span<const uint8_t> station;
};
PN_REC_PEER_NAMES_T PN_recPeerNames(std::span<const uint8_t> portId, std::span<const uint8_t> chassisId);

// Reads: the record goes into room (the answer after its 64-byte header),
// its length into *pRecLen; a record that does not fit the room is refused
// with DE 80 B7 00.
IOD_STATUS_T genReadRespPDPortDataReal(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                       std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
IOD_STATUS_T genReadRespPdInterfaceFsuDataAdjust(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot,
                                                 uint16_t subSlot, std::span<uint8_t> room, uint16_t* pRecLen,
                                                 ERROR_STATUS_T* pStatus);
IOD_STATUS_T PN_recRdPdRealData(PN_INSTANCE_T* pPnio, uint32_t api, uint16_t slot, uint16_t subSlot,
                                std::span<uint8_t> room, uint16_t* pRecLen, ERROR_STATUS_T* pStatus);
// Rows of the read table.
IOD_STATUS_T PN_recRdPdPortDataCheck(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                     uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdPortDataAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                      ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                      uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdInterfaceAdjust(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                       ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                       uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdPortStatistic(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                     ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                     uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdPdInterfaceDataReal(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                         ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot,
                                         uint16_t subSlot, uint16_t index);
IOD_STATUS_T PN_recRdRecPdExpData(PN_INSTANCE_T* pPnio, std::span<uint8_t> room, uint16_t* pRecLen,
                                  ERROR_STATUS_T* pStatus, AR_T* pAR, uint32_t api, uint16_t slot, uint16_t subSlot,
                                  uint16_t index);

// Block builders: each writes its block at the writer's position and
// returns its size (0 for nothing; the writer fails when it does not fit).
uint16_t addPDPortDataReal(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint16_t portSubSlot);
uint16_t addPDInterfaceDataReal(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w);
uint16_t PN_recRdPdPortDataCheckPeers(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataCheckMauType(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataCheckLinkState(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataAdjustLinkState(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataAdjustMauType(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataAdjustPtp(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
uint16_t PN_recRdPdPortDataAdjustDcp(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w, uint32_t idxPort);
PN_STATUS_T addFsHelloBlock(PN_INSTANCE_T* pPnio, OXEL_WIRE_WRITER_T& w);
