// Every symbol of the table drawn by SymbolIcon in the colour a view gives it,
// the two-colour symbols in both colours, and Velmora's own mark.
#include "tests/support/view_harness.h"
#include "ui/ground/app_icon_file.h"
#include "ui/ground/system_symbols.h"

#include <QFile>
#include <QImage>
#include <QTest>

namespace {

struct Census {
    int tint = 0;      // pixels of the requested colour, nearly opaque
    int secondary = 0; // pixels of the second colour
    int foreign = 0;   // drawn pixels of neither colour nor a blend with the white ground
};

// An edge pixel blends a colour into what lies under it: ground + a * (colour - ground).
bool isBlendOf(const QColor &pixel, const QColor &colour, const QColor &ground = Qt::white)
{
    // Finds the blend factor on the channel where colour and ground differ most, so the division
    // is as large as it can be, then requires every channel to match that same factor within 24.
    // Example: tint (20,150,60) on white differs by 235, 105 and 195, so red is chosen; a red of
    // 137.5 gives alpha 0.5 and expects green 202.5 and blue 157.5.
    const int p[3] = {pixel.red(), pixel.green(), pixel.blue()};
    const int c[3] = {colour.red(), colour.green(), colour.blue()};
    const int g[3] = {ground.red(), ground.green(), ground.blue()};
    int widest = 0;
    // The comparison is strict, so on a tie the earlier channel stays chosen.
    for (int i = 1; i < 3; ++i)
        widest = qAbs(c[i] - g[i]) > qAbs(c[widest] - g[widest]) ? i : widest;
    // A colour equal to the ground on its widest channel equals it on all three, so no blend
    // factor exists and the pixel is refused.
    if (c[widest] == g[widest])
        return false;
    const qreal alpha = (p[widest] - g[widest]) / qreal(c[widest] - g[widest]);
    for (int i = 0; i < 3; ++i) {
        if (qAbs(p[i] - (g[i] + alpha * (c[i] - g[i]))) >= 24)
            return false;
    }
    return true;
}

// Each channel must differ by less than 20; alpha is not compared.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 20 && qAbs(a.green() - b.green()) < 20 && qAbs(a.blue() - b.blue()) < 20;
}

// Pure white is skipped as ground. A pixel near the tint is counted as tint before secondary is
// tried. With the default invalid secondary, only the tint and its blends with white escape the
// foreign count. With a secondary, blends of it over white and of the tint over it also pass,
// which covers the lock's antialiased edge on the disc.
Census count(const QImage &image, const QColor &tint, const QColor &secondary = QColor())
{
    Census census;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The match is exact, so off-white pixels go on to the later tests, where they pass as
            // blends with alpha near zero.
            if (pixel == QColor(Qt::white))
                continue;
            if (near(pixel, tint))
                ++census.tint;
            else if (secondary.isValid() && near(pixel, secondary))
                ++census.secondary;
            else if (!isBlendOf(pixel, tint) && !(secondary.isValid() && (isBlendOf(pixel, secondary) ||
                                                                          isBlendOf(pixel, tint, secondary))))
                ++census.foreign;
        }
    }
    return census;
}

// These serve both as colours written into the QML and as expected pixels, so the tests also check
// that AppPalette's navy and amber draw within near's tolerance of them.
const QColor tint(20, 150, 60);
const QColor navy(0x1D, 0x23, 0x34);
const QColor amber(0xFF, 0xC5, 0x74);

} // namespace

class TestSymbolIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Light scheme for every test; symbolSheet switches it and sets it back at its end.
    void initTestCase() { ViewHarness::setDark(false); }

    void everySymbolDrawsInTheViewsColour_data()
    {
        QTest::addColumn<QString>("symbol");
        // One row per symbol name, labelled with the name so a failure shows which symbol broke.
        for (const QString &name : SystemSymbols::names())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everySymbolDrawsInTheViewsColour()
    {
        QFETCH(QString, symbol);
        ViewHarness view;
        // The name and the colour are spliced into the QML source; QColor::name gives the #rrggbb
        // form QML accepts.
        QVERIFY2(view.load("import QtQuick\nimport Velmora\n"
                           "Rectangle { width: 40; height: 40; color: 'white'\n"
                           "  SymbolIcon { anchors.centerIn: parent; symbol: '" +
                           symbol.toUtf8() + "'; pointSize: 28; color: '" + tint.name().toUtf8() +
                           "' }\n"
                           "}\n"),
                 qPrintable(view.errors()));
        const Census census = count(view.grab(), tint);
        // At least 20 tint pixels proves the symbol drew; zero foreign pixels proves nothing but
        // the tint and its edges did.
        QVERIFY2(census.tint >= 20, qPrintable(QStringLiteral("%1 pixels of the colour").arg(census.tint)));
        QCOMPARE(census.foreign, 0);
    }

    void twoColourSymbolsTakeBothColours()
    {
        ViewHarness view;
        QVERIFY2(
            view.load(
                "import QtQuick\nimport Velmora\n"
                "Rectangle { width: 50; height: 50; color: 'white'\n"
                "  property bool paletteOn: true\n"
                "  SymbolIcon { anchors.centerIn: parent; symbol: 'lock.circle.fill'; pointSize: 36\n"
                "    color: AppPalette.navy; secondaryColor: paletteOn ? AppPalette.amber : 'transparent' }\n"
                "}\n"),
            qPrintable(view.errors()));
        // The screenshot is saved before the checks, so it exists to look at even when they fail.
        view.saveScreenshot(QStringLiteral("symbol-lock-circle-fill"));
        Census census = count(view.grab(), navy, amber);
        // The disc is amber and larger than the navy lock on it.
        QVERIFY2(census.secondary > census.tint && census.tint >= 40,
                 qPrintable(QStringLiteral("%1 amber, %2 navy").arg(census.secondary).arg(census.tint)));
        QCOMPARE(census.foreign, 0);
        // The probe points assume the 50 by 50 rectangle with the icon centred in it.
        QVERIFY(near(view.pixel(25, 29), navy));  // the lock's body
        QVERIFY(near(view.pixel(25, 10), amber)); // the disc above it

        // In one colour the lock is a hole in the disc.
        view.root()->setProperty("paletteOn", false);
        // QTRY_ retries while the view redraws after the property change; the disc is then navy
        // where it was amber.
        QTRY_VERIFY(near(view.pixel(25, 10), navy));
        // Where the lock's body was navy, white shows through the hole.
        QTRY_COMPARE(view.pixel(25, 29), QColor(Qt::white));
        census = count(view.grab(), navy, amber);
        QCOMPARE(census.secondary, 0);
    }

    // A sheet of every symbol, light and dark, to look at.
    void symbolSheet_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void symbolSheet()
    {
        QFETCH(bool, dark);
        ViewHarness::setDark(dark);
        ViewHarness view;
        // names is a required property, so it is handed in as an initial property rather than set
        // after loading.
        QVERIFY2(
            view.load("import QtQuick\nimport Velmora\n"
                      "Rectangle {\n"
                      "  required property var names\n"
                      "  width: 640; height: grid.height + 16; color: SystemColors.windowBackground\n"
                      "  Grid { id: grid; x: 8; y: 8; columns: 4; spacing: 6\n"
                      "    Repeater { model: names\n"
                      "      Row { width: 150; spacing: 6\n"
                      "        SymbolIcon { symbol: modelData; pointSize: 16; color: AppPalette.navyOrWhite\n"
                      "                     secondaryColor: symbol === 'lock.circle.fill' ? AppPalette.amber "
                      ": 'transparent' }\n"
                      "        Text { text: modelData; font.pixelSize: 10; color: AppPalette.secondaryText\n"
                      "               anchors.verticalCenter: parent.verticalCenter }\n"
                      "      }\n"
                      "    }\n"
                      "  }\n"
                      "}\n",
                      {{QStringLiteral("names"), SystemSymbols::names()}}),
            qPrintable(view.errors()));
        view.saveScreenshot(dark ? QStringLiteral("symbols-dark") : QStringLiteral("symbols-light"));
        // The first symbol in the scheme's strong colour: navy on light, white on dark.
        const QImage image = view.grab();
        // Strong colour per scheme, matching AppPalette.navyOrWhite as the QML uses it.
        const QColor strong = dark ? QColor(Qt::white) : navy;
        bool found = false;
        // Searches the square starting at the grid's 8,8 origin, where the first cell's 16-point
        // icon sits.
        for (int y = 8; y < 30 && !found; ++y)
            for (int x = 8; x < 30 && !found; ++x)
                found = near(image.pixelColor(x, y), strong);
        QVERIFY(found);
        ViewHarness::setDark(false);
    }

    void appIconIsOurMark()
    {
        QVERIFY(QFile::exists(qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                              QStringLiteral("/resources/velmora.svg")));
        // The icon must give a non-null pixmap at 32 by 32.
        QVERIFY(!AppIconFile::icon().pixmap(32, 32).isNull());

        ViewHarness view;
        QVERIFY2(view.load("import QtQuick\nimport Velmora\n"
                           "Rectangle { width: 100; height: 100; color: 'white'\n"
                           "  AppIcon { x: 10; y: 10; width: 80; height: 80 }\n"
                           "}\n"),
                 qPrintable(view.errors()));
        view.saveScreenshot(QStringLiteral("app-icon"));
        QVERIFY(near(view.pixel(16, 50), navy));         // the tile
        QVERIFY(near(view.pixel(50, 50), amber));        // the middle bar
        // One pixel inside the icon's top-left corner at 10,10; white there shows the corner is
        // cut round.
        QCOMPARE(view.pixel(11, 11), QColor(Qt::white)); // the rounded corner
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class lives in this
// .cpp.
QTEST_MAIN(TestSymbolIcon)
#include "tst_symbol_icon.moc"
