// libFuzzer target over the stored images the device reads back at
// start-up, which are as untrusted as a received frame: the configuration
// image "oxel_cm_nvs.bin" through the framework's load (oxel_cmInitNvs, as
// its start-up stage runs it, on the file-backed storage driver of the
// board's configuration region), and the port data set stored in it
// through the stack's load (PN_recPDPortDataLoad). One stack instance on
// the framework with the fake Ethernet adapter, its link up. Byte 0
// chooses: bit 0 clear, the rest is the whole file; bit 1 then first puts
// the Fletcher-32 of the record bytes its header names into the header, so
// that a corrupt image with a valid checksum reaches the records' checks.
// Bit 0 set, the rest is the port data variable's value, as a loaded image
// leaves it. After each load every port data read answers into a full and
// a short room, the port-data diagnosis runs once, and the loaded set must
// survive its own stored image.
//
// With FUZZ_NVS_SEEDS=<folder> in the environment it writes its seeds there
// instead and ends: images written by the device's own writer (the port
// data writes, their end of parameterisation and the framework's save).
#include "fuzz_pd_checks.h"
#include "fuzz_stack.h"
#include "nvs_file_posix.h"
#include "oxel_cm.h"
#include "oxel_mi_nvs.h"
#include "oxel_util.h"
#include "pn_diag_pd.h"
#include "pn_oxel_cm.h"
#include "pn_rec_pd.h"

#include "../protos/pnio/pn_test_pd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

PN_INSTANCE_T* gpPnio = nullptr;

constexpr const char* kFile = "oxel_cm_nvs.bin";
// The board's configuration region (plat/board/generic/linux/oxel_board.cpp).
const OXEL_MI_NVS_REGION_LIST_T kRegion[] = {
    {0, 262144, kFile, OXEL_ID_MI_NVS_REGION_CMCONFIG, OXEL_MI_NVS_REGION_MODE_COMPLETE,
     OXEL_MI_NVS_REGION_ACCESS_WRITE},
};
constexpr size_t kLenHdr = OXEL_CM_HEADER_SIZE;

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

bool fileWrite(const std::vector<uint8_t>& data)
{
    std::ofstream f(kFile, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<uint8_t> fileRead()
{
    std::ifstream f(kFile, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> pdVar()
{
    std::vector<uint8_t> v(PN_OXEL_CM_PDPORTDATA_LEN);
    v.resize(PN_oxelCmVarGetBytes(PN_OXEL_CM_VAR_PDPORTDATA, v.data(), static_cast<uint32_t>(v.size())));
    return v;
}

void seedWrite(const std::string& dir, const std::string& name, uint8_t ctl, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> seed = {ctl};
    seed.insert(seed.end(), data.begin(), data.end());
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    require(static_cast<bool>(f));
    std::printf("%s: %zu bytes\n", name.c_str(), seed.size());
}

// One parameterisation as a connect runs it; its end stores the set.
void parameterise(const std::vector<PnTestBytes>& recs)
{
    PN_recPDPortDataParamStart(gpPnio);
    for (const PnTestBytes& rec : recs) {
        require(pnTestPdWrite(gpPnio, rec) == IOD_OK);
    }
    (void)PN_recPDPortDataParamEnd(gpPnio);
}

// The seeds, each after the device's own save: the whole file (byte 0 0x00,
// and 0x02 so that mutations keep a valid checksum) and the port data
// variable alone (0x01).
void seedsWrite(const std::string& dir)
{
    struct Step {
        const char* name;
        std::vector<PnTestBytes> recs;
        const char* station;
    };
    const std::vector<Step> steps = {
        {"defaults", {}, nullptr},
        {"check_peers_mau_link",
         {pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001", "plc-a.cell-1"), pnTestCheckMau(16),
                                      pnTestCheckLink(1)})},
         "dev-a.cell-1"},
        {"adjust_all",
         {pnTestPdPortRecord(0x0202, {pnTestAdjMau(16), pnTestAdjLink(1), pnTestAdjP2p(1), pnTestAdjDcp(3)})},
         nullptr},
        {"check_peers_long_names",
         {pnTestPdPortRecord(0x0200, {pnTestCheckPeers(1, "port-001.abcde", std::string(240, 's'))}),
          pnTestPdPortRecord(0x0202, {pnTestAdjP2p(0)})},
         nullptr},
    };
    for (const Step& s : steps) {
        if (s.station != nullptr) {
            PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_STATION_NAME, s.station, static_cast<uint32_t>(std::strlen(s.station)));
        }
        parameterise(s.recs);
        require(OXEL_RES_OK(oxel_cmSave()));
        const std::vector<uint8_t> file = fileRead();
        require(file.size() > kLenHdr);
        seedWrite(dir, std::string("file_") + s.name, 0x00, file);
        seedWrite(dir, std::string("file_sum_") + s.name, 0x02, file);
        seedWrite(dir, std::string("pdportdata_") + s.name, 0x01, pdVar());
    }
    // A set shorter than today's: its start, the rest cleared.
    const std::vector<uint8_t> last = pdVar();
    seedWrite(dir, "pdportdata_short", 0x01, std::vector<uint8_t>(last.begin(), last.begin() + 12));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFrameworkUp();
    gpPnio = fuzzStackNew(nullptr);
    fuzzLinkUp();
    // The storage of the configuration image, as the board registers it.
    require(oxel_drvNvsFilePosixReg(0, kFile, kRegion[0].length) == OXEL_OK);
    require(oxel_miNvsReg(nullptr, 0, kRegion, 1) == OXEL_OK);
    if (const char* pDir = std::getenv("FUZZ_NVS_SEEDS"); pDir != nullptr) {
        seedsWrite(pDir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t ctl = pData[0];
    std::vector<uint8_t> rest(pData + 1, pData + size);
    if ((ctl & 0x01) == 0) {
        if ((ctl & 0x02) != 0 && rest.size() >= kLenHdr) {
            const uint32_t lenRecs = le32(&rest[8]);
            if (lenRecs <= rest.size() - kLenHdr) {
                putLe32(&rest[12], oxel_utilCrcFletcher32(&rest[kLenHdr], lenRecs / 2));
            }
        }
        require(fileWrite(rest));
        require(oxel_cmInitNvs() == OXEL_OK);
    } else {
        // The variable holds at most its size, as a load that passed its checks leaves it.
        const uint32_t len = (rest.size() < PN_OXEL_CM_PDPORTDATA_LEN) ? static_cast<uint32_t>(rest.size())
                                                                       : PN_OXEL_CM_PDPORTDATA_LEN;
        PN_oxelCmVarSetBytes(PN_OXEL_CM_VAR_PDPORTDATA, rest.data(), len);
    }
    require(PN_recPDPortDataLoad(gpPnio) == IOD_OK);

    // What was loaded is what the next store writes and the next start-up loads again.
    fuzzPdImageRoundTrip(gpPnio);
    fuzzPdReadAll(gpPnio, 4096);
    fuzzPdReadAll(gpPnio, size % 96);
    (void)PN_diagPdPortData(gpPnio);
    // The adapter's record of link writes would grow with every input.
    PnTestEth::writes.clear();
    (void)PnTestEth::sent();
    return 0;
}
