// The receiver fed an arbitrary byte stream in arbitrary chunks: it never crashes, BootFlag stays 0 or 1, it
// hands on only blocks that pass the record test, and clean records after the garbage are taken again within
// two records.
#include "FakeSerialPort.h"
#include "link/Receiver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Remembers the last block read, so that the record handed on can be checked against it.
class WatchedPort : public kr572::test::FakeSerialPort {
public:
    std::string input() override
    {
        lastBlock = FakeSerialPort::input();
        return lastBlock;
    }
    std::string lastBlock;
};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "receiver property broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WatchedPort port;
    kr572::PanelFields fields;
    std::vector<std::string> taken;
    kr572::Receiver receiver{port, fields,
                             kr572::Receiver::Collaborators{
                                 [] {},
                                 [&] {
                                     const std::string& b = port.lastBlock;
                                     check(kr572::Receiver::isValidRecord(b), "handed on an invalid block");
                                     check(fields.TimeString == b.substr(14, 8), "time not from the block");
                                     taken.push_back(fields.TimeString);
                                 },
                                 [&] { fields.BootFlag = 0; }, [](const std::string&) {}}};
    port.setOnComm([&] { receiver.MSComm1_OnComm(); });
    port.setPortOpen(true);

    // The first byte of each chunk is its length, the rest the characters on the line.
    size_t i = 0;
    while (i < size) {
        const size_t length = std::min<size_t>(data[i] % 64, size - i - 1);
        port.receive(std::string(reinterpret_cast<const char*>(data + i + 1), length));
        port.pump();
        check(fields.BootFlag == 0 || fields.BootFlag == 1, "BootFlag out of range");
        i += length + 1;
    }

    taken.clear();
    const char* clean[] = {"12/31/99  000023:59:57\r", "12/31/99  000023:59:58\r", "12/31/99  000023:59:59\r"};
    for (const char* record : clean) {
        port.receive(record);
        port.pump();
    }
    // Whatever the garbage left in the buffer, the second and third clean records are taken.
    check(taken.size() >= 2, "no resynchronisation within two records");
    check(taken[taken.size() - 2] == "23:59:58" && taken.back() == "23:59:59", "wrong records after garbage");
    return 0;
}
