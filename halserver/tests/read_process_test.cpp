// A client process reading pages through the HAL service into buffers it
// made and announced itself: what lands in its raster blocks and metadata
// buffer, names and sizes it should not get away with, and clients and
// devices that go away in the middle of a read.
#include "hal_service_fixture.h"

#include <kirnraster/registration.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace haltest {
namespace {

constexpr char kOk[] = "hr 0x00000000";

// Colour on both sides at 100 dpi over the feeder's width and 14 inches,
// each side ending where its sheet ends.
const char kDuplexColour[] =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
    "<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Color1\" "
    "IsSet=\"true\"><Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length>14000</Length></Frame>"
    "<Resolutions><Enum><Value IsCurrent=\"true\">100</Value></Enum></Resolutions></Item></List></Streams></Item>"
    "<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Color2\" "
    "IsSet=\"true\"/></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";

// A read's answer line as words: "hr" and each field name to its value.
std::map<std::string, std::string> Fields(const std::string& answer) {
    std::map<std::string, std::string> fields;
    std::istringstream words(answer);
    std::string key, value;
    while (words >> key >> value) {
        if (key == "meta") {
            fields["xmlOffset"] = value;
            words >> fields["xmlBytes"] >> fields["dataOffset"] >> fields["dataBytes"] >> fields["backgroundSides"];
            continue;
        }
        if (key == "text") {
            std::string rest;
            std::getline(words, rest);
            fields[key] = value + rest;
            break;
        }
        fields[key] = value;
    }
    return fields;
}

long long Number(const std::map<std::string, std::string>& f, const std::string& key) {
    auto found = f.find(key);
    return found == f.end() ? -1 : std::stoll(found->second);
}

class HalRead : public HalServiceTest {
protected:
    void SetUp() override {
        HalServiceTest::SetUp();
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
    }
    void StartMachine(const std::string& serial, const std::vector<std::string>& sheets = {"chart"}) {
        serial_ = serial;
        InstallAdapter();
        AttachScanner(serial, sheets);
        InstallAndStart();
        StartHalService();
    }
    // A client bound, connected, set for duplex colour and locked, with
    // announced buffers of count blocks.
    std::unique_ptr<ClientProcess> ReadyClient(long long blockSize = 512 * 1024, int count = 64,
                                               long long metaSize = 0x100000) {
        auto client = std::make_unique<ClientProcess>();
        EXPECT_EQ(client->Ask("bind " + ClsidText()), kOk);
        EXPECT_EQ(client->Ask("control 14").substr(0, 13), kOk);
        EXPECT_EQ(client->Ask(std::string("set ") + kDuplexColour), kOk);
        EXPECT_EQ(client->Ask("lock self 1000"), std::string(kOk) + " status 0");
        const std::string made = client->Ask("buffers " + std::to_string(blockSize) + " " + std::to_string(count) +
                                             " " + std::to_string(metaSize));
        EXPECT_EQ(made.substr(0, 13), kOk) << made;
        std::istringstream words(made);
        std::string skip;
        words >> skip >> skip >> skip >> rasterName_ >> skip >> metaName_;
        return client;
    }
    std::string serial_, rasterName_, metaName_;
};

TEST_F(HalRead, ADuplexColourPageLandsInTheClientsOwnBuffers) {
    StartMachine("HALREAD");
    auto client = ReadyClient();
    const auto f = Fields(client->Ask("read 3"));
    ASSERT_EQ(f.at("hr"), "0x00000000");
    // The blocks, as the client's own pool describes them.
    EXPECT_EQ(Number(f, "width"), 850);
    EXPECT_EQ(Number(f, "bpl"), 850 * 3);
    EXPECT_EQ(Number(f, "bits"), 24);
    EXPECT_EQ(Number(f, "res"), 100);
    EXPECT_EQ(Number(f, "errors"), 0);
    EXPECT_GT(Number(f, "lines"), 2 * 1000);
    EXPECT_EQ(Number(f, "filled"), Number(f, "lines") * 850 * 3);
    const std::string sides = f.at("sides");
    ASSERT_GE(sides.size(), 2u);
    EXPECT_EQ(sides.front(), 'F');
    EXPECT_EQ(sides.back(), 'B');
    EXPECT_EQ(sides.find_first_not_of('F'), sides.find('B')) << "the front side first, then the back: " << sides;
    EXPECT_GE(f.at("bounds").back(), '3') << "the read ends at the page";
    // The metadata buffer: header, one <Result> per block, the background.
    EXPECT_EQ(Number(f, "xmlOffset"), 40);
    EXPECT_GT(Number(f, "xmlBytes"), 2);
    EXPECT_EQ(Number(f, "dataOffset"), 40 + Number(f, "xmlBytes"));
    EXPECT_GT(Number(f, "dataBytes"), 0);
    EXPECT_EQ(Number(f, "dataBytes"), Number(f, "bg"));
    EXPECT_EQ(Number(f, "backgroundSides"), 2);
    EXPECT_EQ(Number(f, "results"), static_cast<long long>(sides.size()));
    EXPECT_EQ(f.at("text").rfind("<Operation><Result>", 0), 0u) << f.at("text");
    EXPECT_EQ(client->Ask("unlock"), std::string(kOk) + " status 0");
}

TEST_F(HalRead, TheSameSheetReadsToTheSameBytesWhateverTheBlockSize) {
    StartMachine("HALSAME", {"chart", "chart"});
    auto client = ReadyClient(1 << 20, 32);
    const auto first = Fields(client->Ask("read 3"));
    ASSERT_EQ(first.at("hr"), "0x00000000");
    // The next page into a pool of smaller blocks.
    ASSERT_EQ(client->Ask("buffers 262144 128 1048576").substr(0, 13), kOk);
    const auto second = Fields(client->Ask("read 3"));
    ASSERT_EQ(second.at("hr"), "0x00000000") << second.at("error");
    EXPECT_GT(Number(second, "blocks"), Number(first, "blocks"));
    EXPECT_EQ(second.at("filled"), first.at("filled"));
    EXPECT_EQ(second.at("digest"), first.at("digest"));
}

TEST_F(HalRead, ForgedNamesAndBuffersTooSmallAreRefusedAndTheDeviceReadsOnAfterwards) {
    StartMachine("HALBAD");
    auto client = ReadyClient(512 * 1024, 64, 64);
    const struct {
        std::string command;
        std::string hr;
    } cases[] = {
        // A name no process made, and one that is already announced.
        {"announce Local\\KirnForgedBuffer", "0x80070002"},
        {"announce " + rasterName_, "0x80070050"},
        {"read 3 Local\\KirnForgedBuffer " + metaName_, "0x80070002"},
        // The metadata buffer as raster buffer: 64 bytes hold no block.
        {"read 3 " + metaName_ + " None", "0x00000001"},
        // The blocks are read, but the 64-byte metadata buffer cannot take
        // the page's documents.
        {"read 3", "0x8007000E"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fields(client->Ask(c.command)).at("hr"), c.hr) << c.command;
    EXPECT_EQ(client->Ask("unlock"), std::string(kOk) + " status 0");
    EXPECT_TRUE(HalState(SERVICE_RUNNING));
}

TEST_F(HalRead, AClientKilledMidReadLeavesTheDeviceToTheNextClient) {
    StartMachine("HALDIE");
    auto dying = ReadyClient();
    // Paced at the sensor's line rate, the page takes seconds: the client
    // goes while the server is inside its read.
    ASSERT_EQ(daemons_[0]->run({"realtime", "--serial", serial_, "on"}).code, 0);
    ASSERT_TRUE(dying->say("read 3"));
    dying->kill_now();
    auto next = std::make_unique<ClientProcess>();
    ASSERT_EQ(next->Ask("bind " + ClsidText()), kOk);
    ASSERT_EQ(next->Ask("control 14").substr(0, 13), kOk);
    ASSERT_EQ(next->Ask(std::string("set ") + kDuplexColour), kOk);
    EXPECT_TRUE(Eventually([&] { return next->Ask("lock self 500") == std::string(kOk) + " status 0"; }, 30000));
    ASSERT_EQ(daemons_[0]->run({"realtime", "--serial", serial_, "off"}).code, 0);
    ASSERT_EQ(daemons_[0]->run({"load", "--serial", serial_, "--tray", "chart"}).code, 0);
    ASSERT_EQ(next->Ask("buffers 524288 64 1048576").substr(0, 13), kOk);
    const auto f = Fields(next->Ask("read 3"));
    EXPECT_EQ(f.at("hr"), "0x00000000") << f.at("error");
    EXPECT_EQ(Number(f, "errors"), 0);
    EXPECT_EQ(f.at("sides").back(), 'B');
    EXPECT_EQ(Number(f, "backgroundSides"), 2);
}

TEST_F(HalRead, ADeviceRemovedMidJobAnswersAnErrorAndTheServiceStaysUp) {
    StartMachine("HALGONE");
    auto client = ReadyClient();
    ASSERT_EQ(daemons_[0]->run({"fault", "--serial", serial_, "unplug"}).code, 0);
    ASSERT_EQ(daemons_[0]->detach(), 0);
    const auto f = Fields(client->Ask("read 3"));
    EXPECT_EQ(f.at("hr"), "0x80004005");
    EXPECT_EQ(f.at("text").rfind("<Operation>", 0), 0u) << f.at("text");
    EXPECT_TRUE(HalState(SERVICE_RUNNING));
    // The service still answers its clients.
    auto other = std::make_unique<ClientProcess>();
    EXPECT_EQ(other->Ask("bind " + ClsidText()), kOk);
    EXPECT_EQ(client->Ask("unlock").substr(0, 13), kOk);
}

}  // namespace
}  // namespace haltest
