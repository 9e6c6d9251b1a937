// Calibration through the device object: the worker against the engine and
// a simulated scanner, the status it reports, and the documents.
#include "inprocess_fixture.h"

#include <algorithm>
#include <vector>

namespace adaptertest {
namespace {

using mstest::Eventually;

class Calibration : public AdapterInProcess {
protected:
    // Opens the device and takes the lock with a wait value of 1. A failed lock is recorded but
    // the device is still returned, so the test goes on and its later checks fail as well.
    CScannerLLD* Locked(const std::wstring& path) {
        CScannerLLD* device = OpenDevice(path);
        DWORD wait = 1;
        EXPECT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
        return device;
    }
    // The defaults are values no successful query is expected to give, so a field that was never
    // filled shows up in a comparison.
    struct Status {
        DWORD result = 0xFFFFFFFF;
        DWORD code = 0xFFFFFFFF;
        size_t size = 0;
        std::wstring xml;
    };
    // Sends one status query with the cancel flag set to 1, which also checks in every test here
    // that the flag stops nothing. The size goes in as the capacity of the output and comes back
    // as the bytes written, so a capacity of 3 lets a test provoke the refusal of a short buffer.
    Status Query(CScannerLLD* device, size_t capacity = 4) {
        Status s;
        DWORD cancel = 1, out = 0xEEEE;
        BSTR text = nullptr;
        // The same field carries the capacity in and the written size out, so it has to be set
        // again for each call.
        s.size = capacity;
        s.result = device->DoControlCode(ccGetCalibrationStatus, nullptr, &text, &cancel, 4, &out, &s.size);
        s.code = out;
        if (text) {
            s.xml = text;
            SysFreeString(text);
        }
        return s;
    }
    // Polls until the worker's outcome has been collected.
    Status Finish(CScannerLLD* device) {
        Status last;
        // The query comes before the state check, so when the device is seen locked again, last
        // holds the answer that reported the outcome. Checking the state first could end the loop
        // with an older answer.
        EXPECT_TRUE(Eventually([&] {
            last = Query(device);
            return device->Status() == LLD_STATE_LOCKED;
        }));
        return last;
    }
};

// Follows one calibration through its status codes: uncalibrated before, a start document with
// code 2, the calibrating state, complete once, and calibrated from then on.
TEST_F(Calibration, AnUncalibratedScannerIsCalibratedByTheWorkerAndThenReportsSo) {
    simulator::ScannerConfig config;
    config.nvm = simulator::NvmPreset::Uncalibrated;
    CScannerLLD* device = Locked(MachineHere("CAL01", config));

    const Status before = Query(device);
    EXPECT_EQ(before.result, 0u);
    EXPECT_EQ(before.code, CAL_STATUS_UNCALIBRATED);
    EXPECT_EQ(before.size, 4u);
    EXPECT_EQ(before.xml, L"<KirnMaintenanceStatus Code=\"0\">\n<Status>Not Calibrated</Status>\n"
                          L"<StatusText>Not Calibrated</StatusText>\n</KirnMaintenanceStatus>");

    std::wstring started;
    ASSERT_EQ(Run(device, ccStartCalibration, nullptr, nullptr, &started), 0u);
    // rfind with position 0 only matches at the start, so this compares the beginning of the
    // document and leaves the longer texts after the scanner name to the document test below.
    EXPECT_EQ(started.rfind(L"<KirnMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n"
                            L"<ScannerName>Quorval Paxline 4820</ScannerName>\n",
                            0),
              0u)
        << started;
    EXPECT_EQ(device->Status(), LLD_STATE_CALIBRATING);
    EXPECT_EQ(Run(device, ccStartCalibration), LLD_ERR_WRONG_SEQUENCE) << "one calibration at a time";

    // The outcome is reported by the query that collects it; the next query below already gives
    // the lasting state, calibrated, instead of complete.
    const Status done = Finish(device);
    EXPECT_EQ(done.code, CAL_STATUS_COMPLETE) << done.xml;
    EXPECT_EQ(done.xml, L"<KirnMaintenanceStatus Code=\"5\">\n<Status>Calibration Complete</Status>\n"
                        L"<StatusText>Calibration completed successfully</StatusText>\n</KirnMaintenanceStatus>");
    const Status after = Query(device);
    EXPECT_EQ(after.code, CAL_STATUS_CALIBRATED) << "the engine now holds calibration data";
    EXPECT_NE(after.xml.find(L"<Status>Calibrated</Status>"), std::wstring::npos);
    EXPECT_EQ(device->Status(), LLD_STATE_LOCKED);
}

// Watches a calibration in real time. Each query that finds the steps running adds its percentage
// to a list, which must never fall and must stay within 0 to 100.
TEST_F(Calibration, ProgressRisesStepByStepAndNoCancelStopsTheWorker) {
    simulator::ScannerConfig config;
    config.nvm = simulator::NvmPreset::Uncalibrated;
    config.realtime = true;  // the steps take the scanner's own time, so they can be watched
    CScannerLLD* device = Locked(MachineHere("CAL05", config));
    ASSERT_EQ(Run(device, ccStartCalibration), 0u);
    // Neither the cancel request the status query carries nor a cancel of
    // the operation ends a calibration.
    EXPECT_EQ(Run(device, ccCancelOperation), 0u);
    EXPECT_EQ(device->Status(), LLD_STATE_CALIBRATING);
    std::vector<long> progress;
    Status last;
    // The limit is 120000 ms because the simulated scanner takes its own time for the steps here.
    ASSERT_TRUE(Eventually([&] {
        last = Query(device);
        if (last.code == CAL_STATUS_IN_PROGRESS) {
            const size_t at = last.xml.find(L"<Progress>");
            EXPECT_NE(at, std::wstring::npos) << last.xml;
            // The 10 skips the characters of the opening Progress tag, so wcstol starts at the
            // first digit and stops at the closing tag.
            if (at != std::wstring::npos) progress.push_back(std::wcstol(last.xml.c_str() + at + 10, nullptr, 10));
        } else {
            EXPECT_EQ(last.xml.find(L"<Progress>"), std::wstring::npos) << "progress only while the steps run";
        }
        return device->Status() == LLD_STATE_LOCKED;
    }, 120000));
    EXPECT_EQ(last.code, CAL_STATUS_COMPLETE) << last.xml;
    // An empty list would count as sorted, and front and back below need at least one element, so
    // the test stops here if no step was seen.
    ASSERT_FALSE(progress.empty()) << "the steps were seen running";
    // Equal neighbours pass, since two polls may fall within the same step.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0);
    EXPECT_LE(progress.back(), 100);
    EXPECT_EQ(Query(device).code, CAL_STATUS_CALIBRATED);
}

TEST_F(Calibration, AFailedStepIsReportedWithTheEnginesErrorOnceAndTheDeviceGoesBackToLocked) {
    // The open cover makes the calibration fail with the engine's error 4, which the document must
    // carry together with a description and without a progress element.
    CScannerLLD* device = Locked(MachineHere("CAL02"));
    scanner_->set_cover_open(true);
    ASSERT_EQ(Run(device, ccStartCalibration), 0u);
    const Status failed = Finish(device);
    EXPECT_EQ(failed.code, CAL_STATUS_COMPLETE_WITH_ERROR) << failed.xml;
    EXPECT_NE(failed.xml.find(L"<ErrorCode>4</ErrorCode>\n<ErrorDescription>"), std::wstring::npos) << failed.xml;
    EXPECT_NE(failed.xml.find(L"<StatusText>An error occurred during the calibration.\nPlease run the calibration "
                              L"again.</StatusText>"),
              std::wstring::npos);
    EXPECT_EQ(failed.xml.find(L"<Progress>"), std::wstring::npos);
    // The worker's exit code tells its outcome too: 0xFFFFFFFF for a failed
    // step, 0 for a calibration done.
    for (const auto& [coverOpen, exitCode] : {std::pair{true, DWORD(0xFFFFFFFF)}, std::pair{false, DWORD(0)}}) {
        SCOPED_TRACE(coverOpen ? "cover open" : "cover closed");
        scanner_->set_cover_open(coverOpen);
        // The thread procedure is started directly, with the device as its argument, because the
        // exit code can only be read from a thread handle the test holds itself.
        HANDLE worker = CreateThread(nullptr, 0, CKirnMerakOEMLLD::CalibrationThreadProc, device, 0, nullptr);
        ASSERT_NE(worker, nullptr);
        ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
        // 1234 differs from both expected exit codes, so a code that was never fetched can't pass
        // for a result.
        DWORD code = 1234;
        EXPECT_TRUE(GetExitCodeThread(worker, &code));
        EXPECT_EQ(code, exitCode);
        CloseHandle(worker);
    }
    scanner_->set_cover_open(false);
    const Status next = Query(device);
    // Either lasting state will do here; the point is that the error already collected by Finish
    // is not reported a second time.
    EXPECT_TRUE(next.code == CAL_STATUS_UNCALIBRATED || next.code == CAL_STATUS_CALIBRATED) << next.xml;
    EXPECT_EQ(next.xml.find(L"<ErrorCode>"), std::wstring::npos);
}

// Goes through the refusals in order: a start and a query without the lock give the sequence
// error, then, with the lock held, a short buffer and a missing document pointer give the
// parameter error.
TEST_F(Calibration, StateAndArgumentsAreCheckedBeforeAnythingRuns) {
    CScannerLLD* device = OpenDevice(MachineHere("CAL03"));
    EXPECT_EQ(Run(device, ccStartCalibration), LLD_ERR_WRONG_SEQUENCE) << "open but not locked";
    const Status unlocked = Query(device);
    EXPECT_EQ(unlocked.result, LLD_ERR_WRONG_SEQUENCE);
    EXPECT_EQ(unlocked.size, 0u) << "a refused query reports no output";
    DWORD wait = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
    // The status is a 4-byte DWORD, so 3 is the largest capacity that must still be refused.
    const Status small = Query(device, 3);
    EXPECT_EQ(small.result, LLD_ERR_INVALID_PARAMETER);
    EXPECT_EQ(small.size, 0u) << "a buffer too small for the status reports no output";
    DWORD out = 0;
    size_t size = 4;
    EXPECT_EQ(device->DoControlCode(ccGetCalibrationStatus, nullptr, nullptr, nullptr, 0, &out, &size),
              LLD_ERR_INVALID_PARAMETER)
        << "no document output";
}

// The unlock is sent while the worker may still be busy. It has to succeed and leave the device
// open, and the calibration must have run to its end by then.
TEST_F(Calibration, UnlockingWhileCalibratingWaitsForTheWorkerBeforeTheScannerIsFreed) {
    CScannerLLD* device = Locked(MachineHere("CAL04"));
    ASSERT_EQ(Run(device, ccStartCalibration), 0u);
    EXPECT_EQ(Run(device, ccUnlockScanner), 0u);
    EXPECT_EQ(device->Status(), LLD_STATE_OPEN);
    // A status query is refused without the lock, so the device is locked again to look at the
    // result.
    DWORD wait = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
    EXPECT_EQ(Query(device).code, CAL_STATUS_CALIBRATED) << "the worker finished before the unlock";
    EXPECT_EQ(device->CloseScanner(), 0u);
}

TEST(CalibrationDocuments, StatusDocumentsCarryErrorAndProgressOnlyWhereTheyMeanSomething) {
    // Every row is built with error 2 and the text Paper jam, but only code 6 may show them.
    // Likewise the 30 given with code 6 must not appear, while the 50 given with code 4 must.
    const struct {
        DWORD code;
        BYTE progress;
        const wchar_t* xml;
    } rows[] = {
        {4, 50,
         L"<KirnMaintenanceStatus Code=\"4\">\n<Status>Calibration In Progress</Status>\n<Progress>50</Progress>\n"
         L"<StatusText>Waiting for scanner calibration to complete ...</StatusText>\n</KirnMaintenanceStatus>"},
        {2, 0,
         L"<KirnMaintenanceStatus Code=\"2\">\n<Status>Calibration Started</Status>\n"
         L"<StatusText>Initializing calibration ...</StatusText>\n</KirnMaintenanceStatus>"},
        {6, 30,
         L"<KirnMaintenanceStatus Code=\"6\">\n<Status>Calibration Complete With Error</Status>\n"
         L"<ErrorCode>2</ErrorCode>\n<ErrorDescription>Paper jam</ErrorDescription>\n"
         L"<StatusText>An error occurred during the calibration.\nPlease run the calibration again.</StatusText>\n"
         L"</KirnMaintenanceStatus>"},
        {1, 0,
         L"<KirnMaintenanceStatus Code=\"1\">\n<Status>Calibrated</Status>\n<StatusText>Calibrated</StatusText>\n"
         L"</KirnMaintenanceStatus>"},
    };
    for (const auto& r : rows) EXPECT_EQ(BuildCalibrationStatusXml(r.code, r.progress, 2, L"Paper jam"), r.xml);
    EXPECT_EQ(BuildCalibrationStartedXml(L"Quorval Paxline 4820"),
              L"<KirnMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n"
              L"<ScannerName>Quorval Paxline 4820</ScannerName>\n<OperationText>Scanner Calibration</OperationText>\n"
              L"<MaintenanceText>The scanner needs to be calibrated.\nThe calibration process has started "
              L"automatically.\nCalibration is finished when the status light is blue.</MaintenanceText>\n"
              L"<StatusText>Waiting for scanner initialization to complete ...</StatusText>\n"
              L"</KirnMaintenanceStatus>");
}

}  // namespace
}  // namespace adaptertest
