/*
 * Checks the error record each thread carries: a reason set as text can be read back as text or
 * taken as an IErrorInfo object, and taking it leaves the thread with none. A record set on one
 * thread is not seen by another, so moving it means taking it on the first and setting it on the
 * second.
 */
#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Error information belongs to a thread, so every case gets a thread of its own.
void OnFreshThread(void (*body)())
{
    std::thread thread(body);
    thread.join();
}

// Narrows character by character, which holds only for ASCII texts such as those used here.
std::string Describe(IErrorInfo* info)
{
    BSTR description = nullptr;
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    std::wstring wide = description != nullptr ? description : L"";
    SysFreeString(description);
    return std::string(wide.begin(), wide.end());
}

TEST(ErrorInfo, TakingARecordHandsItOverAndLeavesTheThreadWithout)
{
    OnFreshThread([] {
        // Non-null at first, so the null below must come from the call.
        IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        EXPECT_EQ(info, nullptr);

        SetErrorReason("the file a.asf does not exist");
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(Describe(info), "the file a.asf does not exist");
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        EXPECT_EQ(info, nullptr);
    });
}

TEST(ErrorInfo, ARecordSetOnOneThreadCanBePutOnAnother)
{
    IErrorInfo* carried = nullptr;
    std::thread streaming([&] {
        SetErrorReason("the server stopped sending");
        GetErrorInfo(0, &carried);
    });
    // After the join, carried can be read without a lock.
    streaming.join();
    ASSERT_NE(carried, nullptr);

    std::thread waiting([&] {
        EXPECT_EQ(PeekErrorReason(), "");
        EXPECT_EQ(SetErrorInfo(0, carried), S_OK);
        // The thread's record keeps the object alive by itself, so the text can still be taken
        // after this Release.
        carried->Release();
        EXPECT_EQ(TakeErrorReason(), "the server stopped sending");
    });
    waiting.join();
}

TEST(ErrorInfo, ReasonsAddUpLineByLineAndAnEmptyOneClears)
{
    OnFreshThread([] {
        // An empty reason added to nothing must not leave a blank first line.
        AddErrorReason("");
        EXPECT_EQ(PeekErrorReason(), "");
        AddErrorReason("the stream was cut short");
        AddErrorReason("3 frame files were written");
        EXPECT_EQ(PeekErrorReason(), "the stream was cut short\n3 frame files were written");
        SetErrorReason("");
        EXPECT_EQ(TakeErrorReason(), "");
    });
}

TEST(ErrorInfo, RefusesAReservedWordAndANullOut)
{
    OnFreshThread([] {
        EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
        IErrorInfo* info = nullptr;
        EXPECT_EQ(GetErrorInfo(1, &info), E_INVALIDARG);
        EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    });
}

} // namespace
