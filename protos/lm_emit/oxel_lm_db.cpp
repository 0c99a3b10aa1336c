// Builds the catalogue of log messages at compile time and looks rows up by message id. The short
// hand-kept list is first checked against its own texts by a static_assert, so a list that breaks
// those rules stops the build. Each row is then expanded with its placeholder positions, its
// literal segments and the id that stands for its text, and placed at index id - 1 of a table that
// has a slot for each possible id. Slots without a row keep severity 0, which the lookup takes as
// the sign of an unused id. The emitter prints a record by walking the three segments of the row
// and putting the parameters between them.
#define OXEL_ID OXEL_ID_LM
#include "oxel_includes.h"
#include "oxel_lm_db.h"

namespace {

// One message as the logging code knows it; the rest of its row follows
// from the text.
struct ROW_T {
    // Decides the slot in the finished table and is the number that records carry, so changing it
    // makes stored records resolve to another text.
    uint32_t id;
    // Copied into the table as it is; rowsConsistent does not look at it.
    uint32_t modId;
    // Must not be 0, since the lookup reports a row with severity 0 as missing. render also uses
    // it as an index into its string of severity letters, where a value of 17 or more prints as
    // '-'.
    uint8_t severity;
    // LM_None exactly when the text has no "$1"; p2Type follows the same rule for "$2". The type
    // alone tells oxel_lmEmitParameter how to decode the stored bytes.
    uint8_t p1Type;
    uint8_t p2Type;
    // The table keeps this pointer and no copy, and all positions and segments are byte offsets
    // into it.
    const char* text;
};

// Gaps in the ids are allowed, for example 21 to 25, and the same text may appear under several
// ids. The build checks that a placeholder has a type, but not that it is the right one: LM_IPV4
// in place of LM_UINT32 would compile and print the number as a dotted address. Literal text is
// printed as an argument and not as a format string, so the percent sign in row 72 needs no
// doubling.
constexpr ROW_T rows[] = {
    {17, 35, OXEL_LOG_SEV_DEBUG, LM_GENERIC, LM_None, "$1"},
    {18, 35, OXEL_LOG_SEV_INFO, LM_GENERIC, LM_None, "$1"},
    {19, 35, OXEL_LOG_SEV_WARNING, LM_GENERIC, LM_None, "$1"},
    {20, 35, OXEL_LOG_SEV_ERROR, LM_GENERIC, LM_None, "$1"},
    {26, 4, OXEL_LOG_SEV_INFO, LM_MAC, LM_None, "added multicast address: $1"},
    {27, 4, OXEL_LOG_SEV_ERROR, LM_MAC, LM_None, "failed to add multicast address: $1"},
    {28, 4, OXEL_LOG_SEV_INFO, LM_MAC, LM_None, "removed multicast address: $1"},
    {30, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "ip address: $1"},
    {31, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "netmask: $1"},
    {32, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "gateway: $1"},
    {33, 12, OXEL_LOG_SEV_INFO, LM_BOOLEAN, LM_None, "IP valid flag: $1"},
    {34, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "ip address: $1"},
    {35, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "netmask: $1"},
    {36, 12, OXEL_LOG_SEV_INFO, LM_IPV4, LM_None, "gateway: $1"},
    {37, 12, OXEL_LOG_SEV_INFO, LM_BOOLEAN, LM_None, "IP valid flag: $1"},
    {70, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create memory area lock"},
    {71, 9, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "fixed memory usage: $1/$2 bytes"},
    {72, 9, OXEL_LOG_SEV_INFO, LM_UINT32, LM_None, "fixed memory usage: ($1%)"},
    {73, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "OXEL fully initialized -> alloc denied"},
    {74, 9, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "could not allocate $1 bytes (gross:$2bytes), out of memory"},
    {84, 1, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate bitmap structure"},
    {85, 1, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "failed to allocate $1 bytes"},
    {86, 1, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "bit already released"},
    {87, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "Could not allocate $1 bytes of config data buffer!"},
    {88, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "Could not allocate $1 bytes of mirrored config data buffer!"},
    {89, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "Calculated config size of $1 in $2 modules"},
    {90, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Tried to access UNKNOWN var with id $1-$2"},
    {91, 2, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to write to NVS"},
    {92, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Versions DO NOT match (found $1, expected $2)!"},
    {93, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Config sizes DO NOT match ($1 vs. $2)!"},
    {94, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Checksums $1 and $2 DONT match!"},
    {95, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "Checksums $1 and $2 match!"},
    {96, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Var type of var with mod ID $1 and var ID $2"},
    {97, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "    : DOES NOT match ($1 vs. $2)!"},
    {98, 2, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "Var with mod id $1 and var id $2"},
    {99, 2, OXEL_LOG_SEV_ERROR, LM_PTRDIFF, LM_None, "    : NOT found (searched at $1)!"},
    {104, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "$1-$2: "},
    {105, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "    : type $1 curSize $2"},
    {106, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_None, "    : max. size $1 "},
    {107, 2, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "tmp var cleared: $1, $2"},
    {108, 2, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "    : ($1)"},
    {109, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create Ethernet send lock"},
    {110, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create Ethernet access lock"},
    {111, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate statistics values"},
    {112, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to register statistics value"},
    {113, 4, OXEL_LOG_SEV_INFO, LM_UINT32, LM_None, "internally providing statistics counter: $1"},
    {114, 4, OXEL_LOG_SEV_INFO, LM_None, LM_None, "Ethernet shutdown"},
    {115, 4, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "port index out of range: $1"},
    {116, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "frame still in transmit state"},
    {117, 4, OXEL_LOG_SEV_WARNING, LM_None, LM_None, "failed to send Ethernet frame"},
    {118, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "handler function not set"},
    {119, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate protocol handler"},
    {120, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate MAC address in protocol handler"},
    {121, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "NULL pointer argument not allowed"},
    {122, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to aquire Ethernet access lock"},
    {123, 4, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "invalid port argument $1"},
    {124, 4, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "port argument $1 contains invalid bits"},
    {126, 4, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "command $1 only supports external ports"},
    {128, 4, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "command $1 only supports internal port"},
    {129, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "No Ethernet functions registered."},
    {130, 4, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "need a portmask to proceed"},
    {131, 73, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create instance list entry"},
    {132, 73, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_UINT32, "instance $1 of type $2 already created"},
    {133, 73, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create instance entry"},
    {134, 35, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "failed to allocate logging buffer of size: $1 bytes"},
    {135, 6, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "allocating lock structure failed"},
    {136, 6, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create lock on target"},
    {137, 6, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not get lock, halting device."},
    {138, 6, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not release lock, halting device."},
    {139, 6, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Lock could not be deleted - halt"},
    {140, 7, OXEL_LOG_SEV_INFO, LM_UINT32, LM_UINT32, "OXEL Version: $1.$2"},
    {141, 7, OXEL_LOG_SEV_INFO, LM_UINT32, LM_None, "OXEL Sub-Version: $1"},
    {143, 8, OXEL_LOG_SEV_INFO, LM_None, LM_None, "OXEL initialized"},
    {146, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "application setup failed"},
    {147, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "registering application loop failed"},
    {148, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate main loop element"},
    {149, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate main loop element"},
    {155, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate callback module data"},
    {157, 8, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate callback data"},
    {158, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to get IP configuration"},
    {159, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to update IP configuration"},
    {160, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not find free OXEL channel"},
    {161, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Channel in application directon is not active."},
    {162, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "no free channel found"},
    {163, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "opening channel failed"},
    {164, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "No callback is given"},
    {165, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "no free channel found"},
    {166, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Chanel handle is not valid"},
    {167, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not find channel for target handle"},
    {168, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not find net Channel to given target channel"},
    {169, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not close target channel handle"},
    {170, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not deactivate target channel handle."},
    {171, 12, OXEL_LOG_SEV_WARNING, LM_None, LM_None, "Could not close channel after failed reopen call"},
    {172, 12, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "failed to reopen channel: $1"},
    {173, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not reactivate reopened channel"},
    {174, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Given channel isn't reserved."},
    {175, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Invalid Channel given, no target channel found"},
    {176, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not find target handle to given channel"},
    {177, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "given channel isn't ready"},
    {178, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not send. Channel is disabled"},
    {179, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not send. Channel is disabled"},
    {180, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not send. Channel is disabled"},
    {181, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not send. Channel is disabled"},
    {182, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Internal error in sending function"},
    {183, 12, OXEL_LOG_SEV_INFO, LM_None, LM_None, "network shutdown"},
    {184, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "setting option on inactive channel isn't possible"},
    {185, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Invalid Channel given, no target channel found"},
    {186, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "setting option on inactive channel isn't possible"},
    {187, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "setting callback on unallocated channel isn't possible"},
    {188, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "callback function already set on channel"},
    {189, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "not initialized"},
    {190, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "channel isn't ready yet"},
    {191, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "no callback function registered"},
    {192, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "not initialized"},
    {193, 12, OXEL_LOG_SEV_INFO, LM_None, LM_None, "recieve function called wihour channel."},
    {194, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "no callback function registered"},
    {195, 12, OXEL_LOG_SEV_INFO, LM_None, LM_None, "successfully updated IP configuration"},
    {196, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to set IP configuration"},
    {197, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to update IP configuration"},
    {198, 12, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to retrieve valid flag"},
    {221, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Failed to register CM variables."},
    {222, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not initialize CM variables."},
    {223, 9, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "Could not initialize queue no $1"},
    {224, 9, OXEL_LOG_SEV_INFO, LM_None, LM_None, "Use config manager variables for buffer number and sizes instead of default value defines"},
    {225, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "error during buffer release"},
    {226, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create queue lock"},
    {227, 9, OXEL_LOG_SEV_WARNING, LM_PTR, LM_None, "Failed to get the buffer from the queue: $1"},
    {228, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "error requesting buffer mutex"},
    {229, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to release buffer to queue"},
    {230, 9, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create queue element lock"},
    {231, 103, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate rb handle"},
    {232, 103, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate logging buffer"},
    {233, 13, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "register is read only: $1"},
    {234, 13, OXEL_LOG_SEV_WARNING, LM_UINT32, LM_None, "unsupported command received: $1"},
    {235, 102, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "no get function set"},
    {236, 17, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "creating task: $1"},
    {237, 17, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "error allocating task structure"},
    {238, 17, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "error creating task in target driver"},
    {239, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create timer lock"},
    {240, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer not initialized"},
    {241, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer pointer not properly initialized"},
    {242, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate timer"},
    {243, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create timer lock"},
    {244, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create target timer"},
    {245, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer is null"},
    {246, 18, OXEL_LOG_SEV_WARNING, LM_UINT32, LM_None, "timer period larger than $1"},
    {247, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer callback not set"},
    {248, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer is null"},
    {249, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer already started"},
    {250, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer is null"},
    {251, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer is null"},
    {252, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer not properly created"},
    {253, 18, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "timer could not be deleted in target"},
    {255, 104, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "$1"},
    {256, 104, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "$1"},
    {261, 76, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate NVS handle"},
    {262, 76, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "MA reference is NULL"},
    {263, 81, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "open function not defined"},
    {264, 81, OXEL_LOG_SEV_ERROR, LM_UINT32, LM_None, "The SPI MA with ID $1 is already in use"},
    {265, 81, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Unable to allocate SPI MA"},
    {266, 81, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate RX databuffer"},
    {267, 81, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate TX databuffer"},
    {268, 81, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to create RX/TX lock"},
    {316, 77, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate NVS MI handle"},
    {317, 77, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "Could not register region"},
    {318, 77, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate NVS MI region handle"},
    {319, 77, OXEL_LOG_SEV_WARNING, LM_UINT32, LM_UINT32, "Region starting at $1 unaligned to sector size of $2"},
    {321, 77, OXEL_LOG_SEV_WARNING, LM_UINT32, LM_None, "Region at offset $1 exceeds flash size"},
    {322, 77, OXEL_LOG_SEV_ERROR, LM_None, LM_None, "failed to allocate buffer for nvs region"},
    {323, 77, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "update changed flash region $1"},
    {324, 77, OXEL_LOG_SEV_INFO, LM_STRING0, LM_None, "flash region $1 is up to date"},
};

// Length in bytes without the terminator, counted by hand so that it can run in a constant
// expression. It is signed like the segment fields that are computed from it.
constexpr int32_t textLen(const char* s)
{
    int32_t n = 0;
    while (s[n] != '\0') {
        n++;
    }
    return n;
}

// Position of "$<digit>" in the text, -1 when absent.
constexpr int32_t placeholderPos(const char* s, char digit)
{
    // Looking one character ahead stays inside the string, because s[i] is not the terminator and
    // s[i + 1] is at worst the terminator itself. Just one digit is compared, so "$12" would count
    // as "$1" followed by a literal 2.
    for (int32_t i = 0; s[i] != '\0'; i++) {
        if (s[i] == '$' && s[i + 1] == digit) {
            return i;
        }
    }
    return -1;
}

// Counts every occurrence, where placeholderPos stops at the first. rowsConsistent needs the count
// to refuse a text that repeats a placeholder, since the second one would end up inside a literal
// segment and be printed as "$1".
constexpr int32_t placeholderCnt(const char* s, char digit)
{
    int32_t cnt = 0;
    for (int32_t i = 0; s[i] != '\0'; i++) {
        if (s[i] == '$' && s[i + 1] == digit) {
            cnt++;
        }
    }
    return cnt;
}

// Compares the characters themselves, as comparing the pointers of two literals would not tell
// whether their texts are equal.
constexpr bool sameText(const char* a, const char* b)
{
    // Declared outside the loop because the return statement needs the place where it stopped.
    int32_t i = 0;
    for (; a[i] != '\0' && a[i] == b[i]; i++) {
    }
    // The loop ends at the first difference or at the end of a. The two characters there are equal
    // only when both strings end together, so a text that is merely the beginning of the other
    // does not match.
    return a[i] == b[i];
}

// Every row agrees with its text: ids ascending within 1 to 487, one
// parameter type per placeholder, "$2" only behind "$1".
constexpr bool rowsConsistent()
{
    // Starting at 0 makes the first comparison refuse id 0, for which id - 1 would not be a valid
    // index.
    uint32_t idLast = 0;
    for (const ROW_T& r : rows) {
        // Strictly ascending ids rule out duplicates, where the later row would silently replace
        // the earlier one in tableBuild. The upper bound keeps id - 1 inside the table.
        if (r.id <= idLast || r.id > OXEL_LM_DB_CNT || r.severity == 0) {
            return false;
        }
        idLast = r.id;
        const int32_t pos1 = placeholderPos(r.text, '1');
        const int32_t pos2 = placeholderPos(r.text, '2');
        // Has to be checked apart from the positions, which look the same whether a placeholder
        // occurs once or twice.
        if (placeholderCnt(r.text, '1') > 1 || placeholderCnt(r.text, '2') > 1) {
            return false;
        }
        // Each comparison fails in both directions: a placeholder without a type would print
        // nothing in its place, and a type without a placeholder would have no position in the
        // text.
        if ((pos1 >= 0) != (r.p1Type != LM_None) || (pos2 >= 0) != (r.p2Type != LM_None)) {
            return false;
        }
        // Segments are cut from left to right, so "$2" must start after the two characters of
        // "$1"; otherwise the middle segment would get a negative length. In "$1$2" the positions
        // are 0 and 2, which passes and gives a middle segment of length 0.
        if (pos2 >= 0 && (pos1 < 0 || pos2 < pos1 + 2)) {
            return false;
        }
    }
    return true;
}
// Must hold before the table is built, because entryOf and tableBuild rely on these rules and do
// not check them again.
static_assert(rowsConsistent());

// Expands one row. Members that are not assigned keep their zero from the initializer, so a
// segment the text does not need has length 0 and render can print all three without asking how
// many are in use.
constexpr OXEL_LM_DB_ENTRY_T entryOf(const ROW_T& r)
{
    OXEL_LM_DB_ENTRY_T e{};
    e.id = r.id;
    e.modId = r.modId;
    e.textId = r.id;
    // Rows with equal texts share the id of the first of them. Ids 245, 248, 250 and 251 all read
    // "timer is null" and get textId 245; ids 255 and 256 get 17, the first row whose text is
    // "$1". The search also meets the row itself, so a text that occurs once keeps its own id.
    for (const ROW_T& other : rows) {
        if (sameText(other.text, r.text)) {
            e.textId = other.id;
            // Stopping at the first match is what yields the lowest id, as the rows are in
            // ascending order.
            break;
        }
    }
    e.severity = r.severity;
    e.p1Type = r.p1Type;
    e.p2Type = r.p2Type;
    e.text = r.text;
    const int32_t len = textLen(r.text);
    // -1 marks an absent placeholder, since 0 is a real position: a text of just "$1" has it
    // there.
    e.p1Pos = placeholderPos(r.text, '1');
    e.p2Pos = placeholderPos(r.text, '2');
    if (e.p1Pos < 0) {
        // Without placeholders the whole text is one segment: "Ethernet shutdown" gives {0, 17}.
        e.seg[0] = {0, len};
    } else if (e.p2Pos < 0) {
        e.seg[0] = {0, e.p1Pos};
        // The 2 skips the placeholder, a dollar sign and one digit. In "fixed memory usage: ($1%)"
        // the length is 25 and "$1" is at 21, so the segments are {0, 21} and {23, 2}, the latter
        // being "%)".
        e.seg[1] = {e.p1Pos + 2, len - e.p1Pos - 2};
    } else {
        e.seg[0] = {0, e.p1Pos};
        e.seg[1] = {e.p1Pos + 2, e.p2Pos - e.p1Pos - 2};
        // For "fixed memory usage: $1/$2 bytes" the length is 31 and the positions are 20 and 23.
        // The segments become {0, 20}, {22, 1} for the slash and {25, 6} for " bytes". Their order
        // relies on "$2" standing behind "$1".
        e.seg[2] = {e.p2Pos + 2, len - e.p2Pos - 2};
    }
    return e;
}

// Works in two passes, first a neutral entry for each id and then the real rows on top, so ids
// without a row need no handling of their own.
constexpr std::array<OXEL_LM_DB_ENTRY_T, OXEL_LM_DB_CNT> tableBuild()
{
    std::array<OXEL_LM_DB_ENTRY_T, OXEL_LM_DB_CNT> table{};
    for (uint32_t i = 0; i < OXEL_LM_DB_CNT; i++) {
        table[i] = OXEL_LM_DB_ENTRY_T{};
        // Unused slots carry their id as well, so index and id agree over the whole table. Their
        // severity stays 0.
        table[i].id = i + 1;
        // The zero from the initializer would claim a placeholder at the start of the text.
        table[i].p1Pos = -1;
        table[i].p2Pos = -1;
        // Gives unused slots a valid pointer, for code that walks oxel_lm_db directly instead of
        // through the lookup.
        table[i].text = "";
    }
    for (const ROW_T& r : rows) {
        // Ids count from 1 and the array from 0, so id 17 lands at index 16.
        table[r.id - 1] = entryOf(r);
    }
    return table;
}

} // namespace

// The extern declaration in the header gives this constant external linkage; without that include,
// constexpr would make it local to this unit. Being a constant expression, it is complete before
// any code runs, so logging during start-up can use it.
constexpr std::array<OXEL_LM_DB_ENTRY_T, OXEL_LM_DB_CNT> oxel_lm_db = tableBuild();

// Takes constant time and returns a pointer into the constant table, which stays valid for the
// whole run and must not be freed. Callers have to expect NULL: render then prints the record as
// an unknown log message.
const OXEL_LM_DB_ENTRY_T* oxel_lmDbEntryGet(uint32_t id)
{
    // Must come before the index is formed, because id - 1 wraps to a huge value for id 0. The
    // last accepted id is 487, at index 486.
    if (id == 0 || id > OXEL_LM_DB_CNT) {
        return nullptr;
    }
    const OXEL_LM_DB_ENTRY_T* pRow = &oxel_lm_db[id - 1];
    // Tells a used slot from one that was only filled in: id 21 is within range but has no row, so
    // its severity is 0 and the result is NULL.
    return pRow->severity != 0 ? pRow : nullptr;
}
