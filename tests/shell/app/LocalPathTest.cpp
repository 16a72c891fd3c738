// The paths of named items as bytes: a name that is not UTF-8 keeps its bytes, and every
// other name gives the path Qt's own conversions gave.

#include "shell/app/LocalPath.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs the test in folder, and goes back when it ends.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : mPrevious(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(folder));
    }
    ~InFolder() { QDir::setCurrent(mPrevious); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    QString mPrevious;
};

// What the program made of a command-line argument through QString.
std::string ThroughQString(const std::string& argument) {
    const QString text = QString::fromStdString(argument);
    const QString path = text.startsWith(QLatin1String("file://")) ? QUrl(text).toLocalFile() : text;
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
}

TEST(LocalPath, ValidUtf8ArgumentsGiveThePathQtGives) {
    TempDir tmp;
    const InFolder in(tmp.Path().string());
    const std::string dir = tmp.Path().string();
    for (const std::string& argument :
         {std::string("a.txt"), std::string("./a.txt"), std::string("d/../a.txt"), std::string("d//a/"),
          std::string("."), std::string(".."), std::string("../../x"), std::string("日本語.txt"),
          std::string("-reverse"), std::string("/x/../../y"), dir + "/./表/", "file://" + dir + "/a b.txt",
          "file://" + dir + "/%E6%97%A5.txt", "file://" + dir + "/日.txt", "file://" + dir + "/d/../a%2Fb",
          std::string("file://localhost/tmp/x"), std::string("file:///a%zz#frag?q"),
          std::string("file:/tmp/x")}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(LocalPath::FromArgument(argument), ThroughQString(argument));
    }
}

TEST(LocalPath, BytesThatAreNotUtf8StayAsTheyAre) {
    TempDir tmp;
    const InFolder in(tmp.Path().string());
    const std::string dir = tmp.Path().string();
    const std::string expected = dir + "/caf\xe9.txt";
    for (const std::string& argument : {std::string("caf\xe9.txt"), std::string("./x/../caf\xe9.txt"),
                                        expected, "file://" + dir + "/caf%E9.txt",
                                        "file://" + dir + "/caf%e9.txt", "file://" + dir + "/caf\xe9.txt"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(LocalPath::FromArgument(argument), expected);
    }
    EXPECT_EQ(LocalPath::FromUrl(QUrl::fromEncoded("file:///tmp/caf%E9.txt")), "/tmp/caf\xe9.txt");
    EXPECT_EQ(LocalPath::FromUrl(QUrl::fromEncoded("file:///tmp/%82%A0")), "/tmp/\x82\xa0")
        << "Shift_JIS bytes";
}

TEST(LocalPath, UrlsOfNoLocalFileNameNothing) {
    for (const char* url : {"https://example.org/x", "file:///a%00b", "file://", "mailto:x@example.org"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(LocalPath::FromUrl(QUrl(QString::fromLatin1(url))), "");
        EXPECT_EQ(LocalPath::FromArgument(url).empty(), std::string_view(url).starts_with("file://"));
    }
    EXPECT_EQ(LocalPath::FromArgument(""), "");
    // A drop keeps the path as the URL has it (the folder item resolves nothing by text).
    EXPECT_EQ(LocalPath::FromUrl(QUrl::fromEncoded("file:///tmp/d/../a.txt")), "/tmp/d/../a.txt");
    EXPECT_EQ(LocalPath::FromUrl(QUrl::fromEncoded("file://server/share/a.txt")), "//server/share/a.txt");
}

} // namespace
