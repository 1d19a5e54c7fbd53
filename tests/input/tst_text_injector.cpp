// The text injector on the real X server: a Qt window of this test has the
// focus and receives the paste; other X clients (xclip, clipboard_owner) own
// and read the clipboard around it.
#include "engine/text_injector.h"
#include "platform/x11/key_codes.h"
#include "platform/x11/x11_input_access.h"
#include "platform/x11/x11_key_synthesizer.h"
#include "tests/support/clipboard_owner_process.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_synthesizer.h"
#include "tests/support/log_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// Runs an X client without blocking our event loop, which must keep serving
// the clipboard while we own it.
struct Result {
    int exitCode = -1;
    QByteArray output;
};

Result runClient(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

Result readClipboard(const QString &target)
{
    return runClient(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                               QStringLiteral("-o"), QStringLiteral("-t"), target});
}

QByteArray clipboardText()
{
    const Result r = readClipboard(QStringLiteral("UTF8_STRING"));
    return r.exitCode == 0 ? r.output : QByteArray("<none>");
}

// What the clipboard's owner offers beyond the selection protocol's own targets.
QStringList contentTargets()
{
    const Result r = readClipboard(QStringLiteral("TARGETS"));
    QStringList targets = QString::fromLatin1(r.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const char *protocol : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
        targets.removeAll(QLatin1String(protocol));
    return targets;
}

// xclip keeps serving in the background until another client takes over. It
// takes the clipboard after it has returned, so this waits until this process
// has seen the new owner.
bool setClipboardFromOtherClient(const QByteArray &text)
{
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
    return runClient(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")},
                     text)
                   .exitCode == 0 &&
           QTest::qWaitFor([&] { return !changes.isEmpty(); });
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestTextInjector : public QObject
{
    Q_OBJECT

    QLineEdit *m_field = nullptr;

    // Waits until this process has taken note of a clipboard change by another client.
    static bool waitForClipboardChange(QSignalSpy &spy, int count)
    {
        return QTest::qWaitFor([&] { return spy.count() >= count; });
    }

    bool focusEmptyField()
    {
        m_field->clear();
        m_field->activateWindow();
        m_field->setFocus();
        return QTest::qWaitForWindowActive(m_field);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        m_field = new QLineEdit;
        m_field->resize(400, 40);
        m_field->show();
    }

    void cleanupTestCase() { delete m_field; }

    void cleanup()
    {
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L"),
                         QStringLiteral("Control_L"), QStringLiteral("Super_L")}));
    }

    // Held modifiers are released for the paste and held again after it.
    void pasteReachesTheFrontWindowAndTheTextComesBack_data()
    {
        QTest::addColumn<QString>("heldKey");
        QTest::addRow("nothing held") << QString();
        QTest::addRow("Alt held") << QStringLiteral("Alt_L");
        QTest::addRow("Shift held") << QStringLiteral("Shift_L");
        QTest::addRow("Control held") << QStringLiteral("Control_L");
        QTest::addRow("Super held") << QStringLiteral("Super_L");
    }

    void pasteReachesTheFrontWindowAndTheTextComesBack()
    {
        QFETCH(QString, heldKey);
        QVERIFY(focusEmptyField());
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        QVERIFY(setClipboardFromOtherClient("previous text"));
        QVERIFY(waitForClipboardChange(changes, 1));
        if (!heldKey.isEmpty())
            QVERIFY(xdotool({QStringLiteral("keydown"), heldKey}));

        LogCapture log;
        TextInjector injector;
        const QString text = QStringLiteral("Grüße, 世界 👋🏽");
        QVERIFY(injector.paste(text));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("injector"),
                        QStringLiteral("Pasting 11 chars - accessibility trusted: true")));
        QTRY_COMPARE(m_field->text(), text);

        if (!heldKey.isEmpty()) {
            QVERIFY(QGuiApplication::queryKeyboardModifiers() != Qt::NoModifier);
        }
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QByteArray("previous text"), 5000);
        QCOMPARE(m_field->text(), text);
    }

    // An image, rich text and copied files come back with every format.
    void richClipboardComesBackWhole()
    {
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        const ClipboardOwnerProcess::Formats formats = {
            {QStringLiteral("image/png"), png},
            {QStringLiteral("text/html"), "<p>Hello <b>bold</b> world</p>"},
            {QStringLiteral("text/plain"), "Hello bold world"},
            {QStringLiteral("text/uri-list"), "file:///tmp/report.pdf\r\n"},
            {QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///tmp/report.pdf"},
        };
        QVERIFY(focusEmptyField());
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        ClipboardOwnerProcess owner(QStringLiteral(CLIPBOARD_OWNER));
        QVERIFY(owner.start(formats));
        QVERIFY(waitForClipboardChange(changes, 1));
        const Result targetsBefore = readClipboard(QStringLiteral("TARGETS"));
        QCOMPARE(targetsBefore.exitCode, 0);

        TextInjector injector;
        QVERIFY(injector.paste(QStringLiteral("dictated")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("dictated"));
        owner.finish(); // the owner may go: everything was saved

        QTRY_COMPARE_WITH_TIMEOUT(readClipboard(QStringLiteral("image/png")).output, png, 5000);
        const auto targets = [](const QByteArray &list) {
            QStringList names = QString::fromLatin1(list).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            names.sort();
            return names;
        };
        QCOMPARE(targets(readClipboard(QStringLiteral("TARGETS")).output), targets(targetsBefore.output));
        for (const auto &[mimeType, data] : formats)
            QCOMPARE(readClipboard(mimeType).output, data);
    }

    // What is saved is bounded: a format above the size limit, or one its owner
    // never serves, is let go; the plain text comes back all the same, and the
    // paste does not wait behind either.
    void boundedSaveKeepsThePlainText_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("stalled");
        QTest::addRow("format above the size limit") << QByteArray(9 << 20, '\x5a') << false;
        QTest::addRow("format its owner never serves") << QByteArray() << true;
    }

    void boundedSaveKeepsThePlainText()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, stalled);
        QVERIFY(focusEmptyField());
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        ClipboardOwnerProcess owner(QStringLiteral(CLIPBOARD_OWNER));
        ClipboardOwnerProcess::Formats formats = {{QStringLiteral("text/plain"), "the user's text"}};
        if (!stalled)
            formats.append({QStringLiteral("image/png"), image});
        QVERIFY(owner.start(formats, stalled ? QStringList{QStringLiteral("image/png")} : QStringList()));
        // Until this process has seen the owner take over, Qt's idea of the
        // server time is older than the owner's, and the X server ignores a
        // claim of the clipboard stamped before the last one.
        QVERIFY(waitForClipboardChange(changes, 1));

        TextInjector injector;
        QVERIFY(injector.paste(QStringLiteral("dictated")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("dictated"));
        if (stalled)
            QVERIFY(owner.waitUntilAsked(QStringLiteral("image/png")));
        owner.finish(); // only what was saved can come back
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QByteArray("the user's text"), 5000);
        QVERIFY2(!contentTargets().contains(QStringLiteral("image/png")),
                 qPrintable(contentTargets().join(' ')));
    }

    void changeByAnotherClientMeanwhileIsKept()
    {
        QVERIFY(focusEmptyField());
        QVERIFY(setClipboardFromOtherClient("before"));
        LogCapture log;
        TextInjector injector;
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        QVERIFY(injector.paste(QStringLiteral("dictated")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("dictated"));
        QVERIFY(setClipboardFromOtherClient("copied meanwhile"));
        QTRY_VERIFY_WITH_TIMEOUT(log.has(QtInfoMsg, QStringLiteral("injector"),
                                         QStringLiteral("Clipboard changed externally, skipping restore")),
                                 5000);
        QCOMPARE(clipboardText(), QByteArray("copied meanwhile"));
    }

    void emptyClipboardStaysEmpty()
    {
        QVERIFY(focusEmptyField());
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QCOMPARE(readClipboard(QStringLiteral("TARGETS")).exitCode, 1); // no owner
        TextInjector injector;
        QVERIFY(injector.paste(QStringLiteral("dictated")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("dictated"));
        QVERIFY(!contentTargets().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(contentTargets(), QStringList(), 5000);
        QVERIFY(readClipboard(QStringLiteral("UTF8_STRING")).output.isEmpty());
    }

    // A second paste within the delay (the translation toggle) must not make
    // the first transcript the thing that comes back.
    void secondPasteWithinTheDelayStillRestoresTheOriginal()
    {
        QVERIFY(focusEmptyField());
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        QVERIFY(setClipboardFromOtherClient("original"));
        QVERIFY(waitForClipboardChange(changes, 1));
        LogCapture log;
        TextInjector injector;
        QVERIFY(injector.paste(QStringLiteral("translated ")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("translated "));
        QVERIFY(injector.paste(QStringLiteral("original text")));
        QTRY_COMPARE(m_field->text(), QStringLiteral("translated original text"));
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QByteArray("original"), 5000);
        QVERIFY(!log.contains(QStringLiteral("Clipboard changed externally, skipping restore")));
    }

    // The service's text reaches the clipboard without its control
    // characters, and byte for byte otherwise. Without input access the text
    // stays on the clipboard, where the test reads it.
    void controlCharactersNeverReachTheClipboard_data()
    {
        using namespace std::literals;
        const auto text = [](std::u16string_view s) { return QString::fromUtf16(s.data(), s.size()); };
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("pasted"); // null: nothing is pasted
        const QString kept = text(
            u"\U0001F469\u200D\U0001F4BB \u05E9\u05DC\u05D5\u05DD\u200F, \u0645\u0631\u062D\u0628\u0627\u200E \U0001F1E9\U0001F1EA e\u0301\u200B\u2028x"sv);
        QTest::addRow("emoji, direction marks, joiners kept") << kept << kept;
        QTest::addRow("tab and newline kept") << "a\tb\nc"
                                              << "a\tb\nc";
        QTest::addRow("CR LF") << "one\r\ntwo\r\n"
                               << "one\ntwo\n";
        QTest::addRow("lone CR") << "one\rtwo\r"
                                 << "one\ntwo\n";
        QTest::addRow("CR CR LF") << "one\r\r\ntwo"
                                  << "one\n\ntwo";
        QTest::addRow("end of a bracketed paste")
            << text(u"ok\033[201~rm -rf ~\n\033[200~"sv) << "ok[201~rm -rf ~\n[200~";
        QTest::addRow("NUL, bell, backspace, vertical tab, form feed")
            << text(u"a\000b\007c\010d\013e\014f"sv) << "abcdef";
        QTest::addRow("DEL") << text(u"a\177b"sv) << "ab";
        QTest::addRow("C1: CSI, next line, string terminator")
            << text(u"a\u009B31mb\u0085c\u009Cd"sv) << "a31mbcd";
        QTest::addRow("only control characters") << text(u"\033\007\000"sv) << QString();
    }

    void controlCharactersNeverReachTheClipboard()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, pasted);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto *keys = new FakeKeySynthesizer;
        TextInjector injector(std::make_unique<FakeInputAccess>(false),
                              std::unique_ptr<KeySynthesizer>(keys));
        injector.paste(transcript);
        if (pasted.isNull()) {
            QVERIFY(keys->strokes.isEmpty());
            QCOMPARE(clipboardText(), QByteArray("before"));
            return;
        }
        QCOMPARE(keys->strokes.size(), 1);
        QCOMPARE(clipboardText(), pasted.toUtf8());
    }

    void emptyTextDoesNothing()
    {
        auto *keys = new FakeKeySynthesizer;
        TextInjector injector(std::make_unique<FakeInputAccess>(true), std::unique_ptr<KeySynthesizer>(keys));
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        LogCapture log;
        QVERIFY(injector.paste(QString()));
        QVERIFY(keys->strokes.isEmpty());
        QCOMPARE(changes.count(), 0);
        QVERIFY(log.lines().isEmpty());

        // A real paste asks for Control+V and nothing else.
        QVERIFY(injector.paste(QStringLiteral("x")));
        QCOMPARE(keys->strokes, (QList<QPair<int, quint64>>{{KeyCode::v, ModifierFlag::control}}));
    }

    // Without input access the keystroke cannot arrive: the text stays on the
    // clipboard for the user to paste by hand, and the app carries on.
    void withoutInputAccessTheTextStaysOnTheClipboard_data()
    {
        QTest::addColumn<bool>("realServices");
        QTest::addRow("no display") << true;
        QTest::addRow("no XInput2 or XTEST") << false;
    }

    void withoutInputAccessTheTextStaysOnTheClipboard()
    {
        QFETCH(bool, realServices);
        std::unique_ptr<InputAccess> access;
        std::unique_ptr<KeySynthesizer> keys;
        if (realServices) {
            access = std::make_unique<X11InputAccess>(QStringLiteral(":4242"));
            keys = std::make_unique<X11KeySynthesizer>(QStringLiteral(":4242"));
        } else {
            access = std::make_unique<FakeInputAccess>(false);
            keys = std::make_unique<FakeKeySynthesizer>(false);
        }
        QVERIFY(setClipboardFromOtherClient("before"));
        LogCapture log;
        TextInjector injector(std::move(access), std::move(keys));
        QVERIFY(!injector.paste(QStringLiteral("dictated")));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("injector"),
                        QStringLiteral("Pasting 8 chars - accessibility trusted: false")));
        QCOMPARE(clipboardText(), QByteArray("dictated"));
        // Well past the restore delay, it is still there.
        QTest::qWait(int(TextInjector::restoreDelay.count()) + 400);
        QCOMPARE(clipboardText(), QByteArray("dictated"));
    }
};

QTEST_MAIN(TestTextInjector)
#include "tst_text_injector.moc"
