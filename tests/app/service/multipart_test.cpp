// The multipart reader on its own: what browsers send, and what they never do.
#include <gtest/gtest.h>

#include "app/service/multipart.hpp"

using hangrix::service::HttpError;
using hangrix::service::parse_multipart;
using hangrix::service::UploadedFile;

namespace {
// The boundary is quoted here, while the bodies below use it bare after two dashes, so the reader
// has to strip the quotes.
const std::string type = "multipart/form-data; boundary=\"XyZ\"";
}

TEST(Multipart, FilesAndFieldsComeApart) {
    // Text before the first delimiter and after the closing one is dropped. The file's content
    // holds a line that starts like a delimiter but goes on with "-not-the-end", so it must stay
    // data. The second part has a lower-case header name and an unquoted field name, which are
    // accepted too.
    const std::string body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a "
        "\\\"b\\\".pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n%PDF\r\n--XyZ-not-the-end\r\n--XyZ\r\n"
        "content-disposition: form-data; name=note\r\n\r\nhello\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"; "
        "filename=\"\"\r\n\r\n\r\n--XyZ--\r\nepilogue";
    std::vector<UploadedFile> files;
    std::map<std::string, std::string> form;
    parse_multipart(body, type, files, form);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].field, "file");
    EXPECT_EQ(files[0].filename, "a \"b\".pdf");
    EXPECT_EQ(files[0].content_type, "application/pdf");
    EXPECT_EQ(files[0].content, "%PDF\r\n--XyZ-not-the-end");
    // A part without a file name (or with an empty one) is a field.
    EXPECT_EQ(form, (std::map<std::string, std::string>{{"empty", ""}, {"note", "hello"}}));
}

TEST(Multipart, MalformedBodiesAre400) {
    // Each of the 1001 parts is well formed and the body is closed properly, so only their number
    // can get it refused.
    std::string many;
    for (int i = 0; i < 1001; ++i)
        many += "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    many += "--XyZ--";
    struct Case {
        std::string type, body;
    } cases[] = {
        {"multipart/form-data", "--XyZ\r\n\r\n\r\n--XyZ--"},                     // no boundary
        {type, "no delimiter at all"},                                           //
        {type, "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx"},  // never closed
        {type, "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\nx"},      // head never ends
        {type, "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--"},
        {type, many},
    };
    for (const auto& c : cases) {
        std::vector<UploadedFile> files;
        std::map<std::string, std::string> form;
        try {
            parse_multipart(c.body, c.type, files, form);
            // ADD_FAILURE records the miss and lets the remaining cases run. The cut to 90
            // characters keeps the huge body out of the message. An exception other than HttpError
            // is not caught here and fails the test.
            ADD_FAILURE() << "accepted: " << c.body.substr(0, 90);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, 400);
        }
    }
}
