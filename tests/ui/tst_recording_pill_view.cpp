// The recording pill and its waveform, driven by a stand-in engine state and
// microphone level.
#include "engine/engine_state.h"
#include "tests/support/fake_audio_recorder.h"
#include "tests/support/fake_engine.h"

#include <QDir>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString listening = QStringLiteral("Listening…");
const QString processing = QStringLiteral("Processing…");
const QString longError = QStringLiteral(
    "Transcription failed: The service could not be reached because the connection was reset while the "
    "recording was being uploaded. Check your network connection and try again. If this keeps happening, "
    "sign out and sign in again, or wait a few minutes before the next dictation so the service can recover "
    "from whatever went wrong on its side.");

// Builds one item from inline QML with its initial properties, and hands the caller sole ownership
// of it. On a load or creation error it logs the component's errors and returns null, so each test
// checks the item before using it.
std::unique_ptr<QQuickItem> create(QQmlEngine &qml, const QByteArray &source,
                                   const QVariantMap &properties = {})
{
    QQmlComponent component(&qml);
    // The empty URL works here because the sources only import a module by name and never load
    // files relative to their own location.
    component.setData(source, QUrl());
    // createWithInitialProperties() crashes on a component with errors.
    std::unique_ptr<QObject> object(component.isError() ? nullptr
                                                        : component.createWithInitialProperties(properties));
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(object.release()));
}

// Reads the waveform's current bar heights as plain doubles, whatever form the QML property
// arrives in.
QList<double> barHeights(const QQuickItem *waveform)
{
    QVariant value = waveform->property("barHeights");
    // A JavaScript array held in a var property can reach C++ as a QJSValue, and toList() on that
    // gives nothing. It is turned into a variant list first.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    QList<double> heights;
    for (const QVariant &h : value.toList())
        heights.append(h.toDouble());
    return heights;
}

// Collects the drawn bars in layout order from the row named waveformRow, skipping any other
// children of the row. The waveform must have that row.
QList<QQuickItem *> bars(const QQuickItem *waveform)
{
    QList<QQuickItem *> result;
    const auto *row = waveform->findChild<QQuickItem *>(QStringLiteral("waveformRow"));
    for (QQuickItem *child : row->childItems()) {
        if (child->objectName() == QLatin1String("bar"))
            result.append(child);
    }
    return result;
}

// The bar's share of the full height before the level and the jitter.
double envelope(int index, int count = 24)
{
    // Worked example with 24 bars, so centre is 12: bar 0 gives 0.3, bar 12 gives 1.0, and bar 23
    // gives (1 − 11/12)·0.7 + 0.3 ≈ 0.358333. These are the first, middle and last values in the
    // shape test.
    const double centre = count * 0.5;
    return (1 - std::abs(index - centre) / centre) * 0.7 + 0.3;
}

// The brightest pixel inside rect.
QColor brightestIn(const QImage &image, QRect rect)
{
    // Starting from black lets any lit pixel win. Pixels are ranked by their strongest channel, so
    // a saturated red beats a dim grey.
    QColor best(Qt::black);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) > std::max({best.red(), best.green(), best.blue()}))
                best = c;
        }
    }
    return best;
}

// Within a few levels of expected as drawn over black (an offscreen grab
// keeps no alpha); with hueOnly, seen is first scaled to expected's
// brightness, for a part whose opacity changes over time.
bool looksLike(QColor seen, QColor expected, bool hueOnly)
{
    // The expected colour is premultiplied by its alpha to match a grab over black. For example,
    // the brown background (0.3, 0.15, 0) at 0.9 opacity becomes about (69, 34, 0).
    const double alpha = expected.alphaF();
    const double r = expected.red() * alpha, g = expected.green() * alpha, b = expected.blue() * alpha;
    double scale = 1;
    if (hueOnly) {
        const int brightest = std::max({seen.red(), seen.green(), seen.blue()});
        // Below 40 the pixel is too dark to rescale reliably, and this check also keeps the
        // division below away from zero.
        if (brightest < 40)
            return false;
        // Example for the red dot (239, 68, 68): a half-faded seen pixel of (120, 34, 34) gives a
        // scale of about 1.99. That maps it back to about (239, 68, 68), well inside the
        // tolerance.
        scale = std::max({r, g, b}) / brightest;
    }
    // Each channel may differ by up to 12 levels, to absorb antialiasing and rounding.
    const auto near = [scale](int seenLevel, double level) {
        return std::abs(seenLevel * scale - level) <= 12;
    };
    return near(seen.red(), r) && near(seen.green(), g) && near(seen.blue(), b);
}

// A pill bound to a stand-in engine and recorder.
struct Pill {
    // The state and level are set before the view is created, so its first bindings see them. The
    // flat-waveform test depends on this order.
    explicit Pill(const EngineState &state, float level = 0)
    {
        engine.setState(state);
        recorder.setAudioLevel(level);
        item = create(qml, "import Velmora\nRecordingPillView {}\n",
                      {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(&engine)},
                       {QStringLiteral("audioRecorder"), QVariant::fromValue<QObject *>(&recorder)}});
    }

    // Finds a descendant by object name. It returns null when no such item exists, so callers must
    // know the name is present in the current look.
    template <typename T = QQuickItem> T *child(const char *name) const
    {
        return item->findChild<T *>(QLatin1String(name));
    }
    QString label() const { return child<QObject>("label")->property("text").toString(); }
    QQuickItem *waveform() const { return child("waveform"); }
    qreal opacity(const char *name) const { return child(name)->opacity(); }

    // These are declared before item, so they are destroyed after it. The item keeps pointers to
    // the engine and recorder until it is gone.
    QQmlEngine qml;
    FakeEngine engine;
    FakeAudioRecorder recorder;
    std::unique_ptr<QQuickItem> item;
};

} // namespace

class TestRecordingPillView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheTextAndWidthOfEachState_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qreal>("width");
        // The label column is only checked for non-error rows, so the error row leaves it empty.
        // Idle shows the same "Listening…" text as recording.
        QTest::newRow("idle") << EngineState() << listening << 140.0;
        QTest::newRow("recording") << EngineState(EngineState::recording) << listening << 140.0;
        QTest::newRow("transcribing") << EngineState(EngineState::transcribing) << processing << 140.0;
        QTest::newRow("error") << EngineState::failure(QStringLiteral("Microphone unavailable")) << QString()
                               << 400.0;
    }

    void showsTheTextAndWidthOfEachState()
    {
        QFETCH(EngineState, state);
        QFETCH(QString, label);
        QFETCH(qreal, width);
        Pill pill(state);
        QVERIFY(pill.item);
        QCOMPARE(pill.item->implicitWidth(), width);
        QCOMPARE(pill.child("errorPill")->isVisible(), state.isError());
        QCOMPARE(pill.child("listeningPill")->isVisible(), !state.isError());
        if (state.isError()) {
            auto *message = pill.child<QObject>("errorMessage");
            QCOMPARE(message->property("text").toString(), state.message());
            // "Microphone unavailable" fits on a single line within the 400-point error pill.
            QCOMPARE(message->property("lineCount").toInt(), 1);
        } else {
            QCOMPARE(pill.label(), label);
            // 10 points above and below the text, which is taller than the 10-point indicator.
            const qreal textHeight = pill.child("label")->height();
            QVERIFY(textHeight > 10);
            QCOMPARE(pill.item->implicitHeight(), textHeight + 20);
        }
    }

    // A few pixels of each look, each of which a wrong colour changes.
    void drawsEachLookInItsColours_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<QString>("part");  // the item read
        QTest::addColumn<QString>("probe"); // "brightest" pixel in it, or its "left edge" in the middle
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("hueOnly"); // the pulse changes the dot's opacity, not its hue
        const EngineState error = EngineState::failure(QStringLiteral("Microphone unavailable"));
        QTest::newRow("red dot") << EngineState(EngineState::recording) << "dot"
                                 << "brightest" << QColor(239, 68, 68) << true;
        QTest::newRow("grey spinner") << EngineState(EngineState::transcribing) << "spinner"
                                      << "brightest" << QColor::fromRgbF(0.7f, 0.7f, 0.7f) << false;
        QTest::newRow("orange error text") << error << "errorMessage"
                                           << "brightest" << QColor(255, 149, 0) << false;
        QTest::newRow("brown error background")
            << error << "errorPill"
            << "left edge" << QColor::fromRgbF(0.3f, 0.15f, 0, 0.9f) << false;
    }

    void drawsEachLookInItsColours()
    {
        QFETCH(EngineState, state);
        QFETCH(QString, part);
        QFETCH(QString, probe);
        QFETCH(QColor, colour);
        QFETCH(bool, hueOnly);
        Pill pill(state);
        QVERIFY(pill.item);
        // The window's transparent colour keeps the pill's rounded corners clear in the grab. The
        // pill is sized to its implicit size so the probes land where they would in the real
        // panel.
        QQuickWindow window;
        window.setColor(Qt::transparent);
        pill.item->setParentItem(window.contentItem());
        window.resize(int(pill.item->implicitWidth()), int(pill.item->implicitHeight()));
        pill.item->setSize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grabWindow();
        // This test may be the first to save one in a fresh build.
        const QDir screenshots(QStringLiteral(VELMORA_SCREENSHOT_DIR));
        // The screenshot folder is created on demand, before saving the named image.
        QVERIFY(screenshots.mkpath(QStringLiteral(".")));
        QVERIFY(image.save(
            screenshots.filePath(QStringLiteral("pill-view-%1.png").arg(QTest::currentDataTag()))));

        const QQuickItem *item = pill.child(part.toLatin1().constData());
        // Opacity 1 is required so a fade does not darken the pixel being compared.
        QVERIFY(item && item->isVisible() && item->opacity() == 1.0);
        // The part's scene rectangle is clipped to the image, because a part can reach past the
        // window edge.
        const QRect rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        const QColor seen = probe == QLatin1String("brightest")
                                ? brightestIn(image, rect.intersected(image.rect()))
                                : image.pixelColor(rect.left() + 6, rect.center().y());
        QVERIFY2(looksLike(seen, colour, hueOnly),
                 qPrintable(QStringLiteral("%1 seen, %2 expected")
                                .arg(seen.name(QColor::HexArgb), colour.name(QColor::HexArgb))));
    }

    void longErrorWrapsCentredAndStopsAfterFourLines()
    {
        Pill pill(EngineState::failure(longError));
        auto *message = pill.child<QQuickItem>("errorMessage");
        QCOMPARE(pill.item->implicitWidth(), 400.0);
        // The message is inset 16 points on each side: 400 − 32 = 368.
        QCOMPARE(message->width(), 400.0 - 32);
        QCOMPARE(message->property("lineCount").toInt(), 4);
        // Four lines are not enough for the long text, so the view reports that it cut the text
        // off.
        QVERIFY(message->property("truncated").toBool());
        QCOMPARE(message->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        // Icon, 4-point gap, four lines, 10 points above and below.
        QVERIFY(pill.item->implicitHeight() > message->height() + 20 + 4);

        // The pill grows from 140 to 400 when an error follows a recording.
        Pill growing{EngineState(EngineState::recording)};
        // Exactly one change is expected: the implicit width jumps from 140 to 400 in one step,
        // with no steps in between.
        QSignalSpy widthChanged(growing.item.get(), &QQuickItem::implicitWidthChanged);
        growing.engine.setState(EngineState::failure(longError));
        QCOMPARE(growing.item->implicitWidth(), 400.0);
        QCOMPARE(widthChanged.count(), 1);
    }

    void errorTextIsShownVerbatim()
    {
        // Text that looks like HTML must reach the screen unchanged, including the escaped
        // entities and the link tag.
        const QString markup = QStringLiteral("<b>Server</b> said &lt;no&gt; <a href='x'>link</a>");
        Pill pill(EngineState::failure(markup));
        auto *message = pill.child<QObject>("errorMessage");
        QCOMPARE(message->property("text").toString(), markup);
        QCOMPARE(message->property("textFormat").toInt(), 0); // Text.PlainText
    }

    void spinnerTurnsOnlyWhileTranscribing()
    {
        Pill pill{EngineState(EngineState::recording)};
        QCOMPARE(pill.opacity("spinner"), 0.0);
        QCOMPARE(pill.opacity("dot"), 1.0);
        QVERIFY(pill.waveform());
        // The label's grandparent is the row holding the indicator and label. Its spacing opens
        // from 0 to 6 while the spinner shows.
        auto *row = pill.child("label")->parentItem()->parentItem();
        QCOMPARE(row->property("spacing").toReal(), 0.0);
        QTRY_VERIFY(pill.item->property("dotOpacity").toReal() < 0.9); // the pulse runs
        QCOMPARE(pill.item->property("spinnerRotation").toReal(), 0.0);

        pill.engine.setState(EngineState::transcribing);
        QCOMPARE(pill.label(), processing);
        QTRY_COMPARE(pill.opacity("spinner"), 1.0);
        QTRY_COMPARE(pill.opacity("dot"), 0.0);
        QTRY_COMPARE(row->property("spacing").toReal(), 6.0);
        QTRY_VERIFY(!pill.waveform()); // removed, not only hidden
        const qreal angle = pill.item->property("spinnerRotation").toReal();
        // The spinner turns: the angle keeps changing over time while transcribing.
        QTRY_VERIFY(pill.item->property("spinnerRotation").toReal() != angle);
        QCOMPARE(pill.child("spinner")->rotation(), pill.item->property("spinnerRotation").toReal());

        // Leaving transcription resets the angle to 0 at once. The wait below checks that it stays
        // there, meaning the rotation has stopped rather than restarted.
        pill.engine.setState(EngineState());
        QCOMPARE(pill.label(), listening);
        QCOMPARE(pill.item->property("spinnerRotation").toReal(), 0.0);
        QTRY_COMPARE(pill.opacity("spinner"), 0.0);
        QTRY_COMPARE(pill.opacity("dot"), 1.0);
        QTRY_VERIFY(pill.waveform());
        QTest::qWait(50);
        QCOMPARE(pill.item->property("spinnerRotation").toReal(), 0.0);
    }

    void dotBreathesBetweenFullAndOneFifth()
    {
        Pill pill{EngineState(EngineState::recording)};
        qreal lowest = 1, highest = 0;
        // Records the extremes seen while waiting for a low and then a high point. A single pass
        // through both therefore also checks that the pulse never leaves 0.2–1.0.
        auto track = [&] {
            const qreal o = pill.item->property("dotOpacity").toReal();
            lowest = std::min(lowest, o);
            highest = std::max(highest, o);
            return o;
        };
        QTRY_VERIFY(track() < 0.25);
        QTRY_VERIFY(track() > 0.95);
        QVERIFY(lowest >= 0.2 - 1e-9);
        QVERIFY(highest <= 1.0 + 1e-9);
    }

    void barHeightsFollowTheLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::newRow("silence") << 0.0;
        // 0.0009 sits just under the 0.001 floor, below which every bar drops to zero.
        QTest::newRow("just below the floor") << 0.0009;
        // 0.2857 × 3.5 ≈ 0.99995, just short of full height.
        QTest::newRow("full amplitude") << 0.2857;
        QTest::newRow("loudest") << 1.0;
    }

    void barHeightsFollowTheLevel()
    {
        QFETCH(double, level);
        Pill pill{EngineState(EngineState::recording)};
        QQuickItem *waveform = pill.waveform();
        QCOMPARE(barHeights(waveform), QList<double>(24, 0.0)); // flat until the level changes
        // A nonzero level is set first, so the level under test is a real change even when it is
        // 0. The heights only recompute on a change.
        pill.recorder.setAudioLevel(0.1f);
        QVERIFY(barHeights(waveform).at(12) > 0);

        pill.recorder.setAudioLevel(float(level));
        const QList<double> heights = barHeights(waveform);
        QCOMPARE(heights.size(), 24);
        // The level goes through float because the recorder stores a float. For 0.2857 this gives
        // a scale of about 0.99995.
        const double x = std::min(double(float(level)) * 3.5, 1.0);
        for (int i = 0; i < 24; ++i) {
            if (level < 0.001) {
                QCOMPARE(heights[i], 0.0);
            } else {
                // Each bar lies between 0.7 and 1.0 times its envelope at this level, which bounds
                // the random jitter.
                QVERIFY2(heights[i] >= envelope(i) * x * 0.7 - 1e-9 && heights[i] <= envelope(i) * x + 1e-9,
                         qPrintable(QStringLiteral("bar %1: %2").arg(i).arg(heights[i])));
            }
        }
        if (level >= 1.0)
            QVERIFY(heights[12] >= 0.7 && heights[12] <= 1.0);

        // The drawn bars glide to their heights, standing on the bottom edge of the pill.
        const qreal maxHeight = pill.item->implicitHeight();
        QCOMPARE(waveform->property("maxHeight").toReal(), maxHeight);
        const QList<QQuickItem *> drawn = bars(waveform);
        QCOMPARE(drawn.size(), 24);
        for (int i = 0; i < 24; ++i) {
            // Each drawn bar glides to its fraction of the pill's height. Its bottom edge stays on
            // the pill's bottom edge, so bars grow upward.
            QTRY_COMPARE(drawn[i]->height(), heights[i] * maxHeight);
            QCOMPARE(drawn[i]->width(), 2.5);
            QCOMPARE(drawn[i]->mapToItem(pill.item.get(), QPointF(0, drawn[i]->height())).y(), maxHeight);
        }
        QCOMPARE(waveform->opacity(), 0.2);
        QCOMPARE(waveform->width(), 140.0);
    }

    void barShapeFollowsTheEnvelope_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("middle");
        QTest::addColumn<double>("last");
        QTest::newRow("loudest") << 1.0 << 1.0 << 0.3 << 1.0 << 0.358333;
        QTest::newRow("full amplitude") << 1.0 << 0.2857 << 0.299985 << 0.99995 << 0.358315;
        // At level 0.1 the scale is 0.35: 0.3 × 0.35 = 0.105, 1.0 × 0.35 = 0.35, and 0.358333 ×
        // 0.35 ≈ 0.125417.
        QTest::newRow("quiet") << 1.0 << 0.1 << 0.105 << 0.35 << 0.125417;
        // A fixed jitter factor of 0.7 scales the loudest shape: 0.21, 0.7 and 0.250833.
        QTest::newRow("least jitter") << 0.7 << 1.0 << 0.21 << 0.7 << 0.250833;
    }

    void barShapeFollowsTheEnvelope()
    {
        QFETCH(double, factor);
        QFETCH(double, level);
        QFETCH(double, first);
        QFETCH(double, middle);
        QFETCH(double, last);
        QQmlEngine qml;
        // A constant randomFactor replaces the random jitter, so the heights are exact and can be
        // compared to five decimals.
        auto waveform =
            create(qml, "import Velmora\nWaveformView { barCount: 24; maxHeight: 36; randomFactor: () => " +
                            QByteArray::number(factor) + " }\n");
        QVERIFY(waveform);
        QQuickWindow window; // the row lays its bars out when it is in a window
        waveform->setParentItem(window.contentItem());
        window.show();
        // 24 bars of 2.5 points plus 23 gaps of 2 points make 106 points. The last bar starts at
        // 23 × 4.5 = 103.5.
        QTRY_COMPARE(waveform->implicitWidth(), 24 * 2.5 + 23 * 2); // 106 points
        QCOMPARE(bars(waveform.get()).last()->x(), 23 * 4.5);
        // The update is called directly, so no recorder or engine is needed to drive it.
        QMetaObject::invokeMethod(waveform.get(), "updateBarHeights", Q_ARG(QVariant, level));
        const QList<double> heights = barHeights(waveform.get());
        QCOMPARE(heights.size(), 24);
        QVERIFY(std::abs(heights.first() - first) < 1e-5);
        QVERIFY(std::abs(heights[12] - middle) < 1e-5);
        QVERIFY(std::abs(heights.last() - last) < 1e-5);
        // With a constant factor the middle bar is the tallest, following the envelope's peak.
        QVERIFY(*std::max_element(heights.begin(), heights.end()) == heights[12]);
    }

    void sameLevelTwiceGivesFreshJitter()
    {
        QQmlEngine qml;
        auto waveform = create(qml, "import Velmora\nWaveformView { barCount: 24; maxHeight: 36 }\n");
        // Without a fixed randomFactor, each call draws new jitter, so two updates at the same
        // level give different lists.
        QMetaObject::invokeMethod(waveform.get(), "updateBarHeights", Q_ARG(QVariant, 0.5));
        const QList<double> first = barHeights(waveform.get());
        QMetaObject::invokeMethod(waveform.get(), "updateBarHeights", Q_ARG(QVariant, 0.5));
        const QList<double> second = barHeights(waveform.get());
        QCOMPARE(first.size(), 24);
        QVERIFY(first != second);
    }

    void waveformStartsFlatWhateverTheCurrentLevel()
    {
        // The level is already 0.6 when the view is created. The bars still start flat because
        // they update only on a change, not from the initial value.
        Pill pill(EngineState(EngineState::recording), 0.6f);
        QCOMPARE(pill.waveform()->property("audioLevel").toReal(), double(0.6f));
        QCOMPARE(barHeights(pill.waveform()), QList<double>(24, 0.0));
    }
};

QTEST_MAIN(TestRecordingPillView)
#include "tst_recording_pill_view.moc"
