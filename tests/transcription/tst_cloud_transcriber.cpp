// The cloud transcriber against a real HTTP server on 127.0.0.1: the request
// it sends, the audio that arrives, the retry rule and every reply it maps.
// A manual clock drives the 30-second timeouts and the retry waits.
#include "account/firebase_auth_manager.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/net/http_client.h"
#include "platform/net/network_error.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/decoded_audio.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/fake_key_synthesizer.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/fake_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/ogg_opus_upload.h"
#include "tests/support/test_http_server.h"
#include "transcription/audio_preparation.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/reply_decoding_error.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

using namespace std::chrono_literals;

// Lets ScriptedReply values, and lists of them, serve as QTest data columns.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

const QString transcribePath = QStringLiteral("/v1/transcribe");

// One second of a 300 Hz tone between 0.3 s of silence on each side.
QVector<float> toneRecording()
{
    // 25,600 samples with the tone at 4800 through 20799; trimming with a 3200-sample margin
    // leaves about 22,400 samples, the 1.4 s that the log lines in oneTranscription expect.
    QVector<float> samples(int(1.6 * 16000), 0.0f);
    for (int i = 0; i < 16000; ++i)
        samples[4800 + i] = 0.3f * float(std::sin(2 * M_PI * 300 * i / 16000.0));
    return samples;
}

ScriptedReply transcript(const QString &text)
{
    // A 200 reply whose JSON holds the text and a status of 200, the shape the transcriber
    // accepts.
    return ScriptedReply::json(200,
                               QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("status"), 200}});
}

ScriptedReply lost()
{
    // Sends a 200 header and drops the connection partway through a 4000-byte body; the
    // transcriber logs it as a lost connection (-1005) and retries.
    return ScriptedReply::dropMidBody(200, QByteArray(4000, 'x'));
}

// How one transcription ended.
struct Outcome {
    // Set by collect only after result or error is stored, so a test can poll it.
    bool done = false;
    std::optional<TranscribeResult> result;
    QString error;     // the text the engine shows
    QString errorType; // transcriber, network, decoding or other
};

// Runs one transcription to its end and records the result or the error: each catch clause sorts
// one error family into errorType, with the text the engine would show. The Outcome is shared so
// it outlives the call that started the coroutine.
QCoro::Task<> collect(CloudTranscriber *transcriber, QVector<float> samples, std::shared_ptr<Outcome> out)
{
    try {
        out->result = co_await transcriber->transcribe(std::move(samples));
    } catch (const TranscriberError &e) {
        out->error = e.description();
        out->errorType = QStringLiteral("transcriber");
    } catch (const NetworkError &e) {
        out->error = describeError(e);
        out->errorType = QStringLiteral("network");
    } catch (const ReplyDecodingError &e) {
        out->error = describeError(e);
        out->errorType = QStringLiteral("decoding");
    } catch (const std::exception &e) {
        out->error = describeError(e);
        out->errorType = QStringLiteral("other");
    }
    out->done = true;
}

// Notes which thread wrote each log line, passing every line on.
class ThreadTap
{
public:
    // Puts handler in front of whatever handler was installed before and passes every line on to
    // it. Only one tap can be active at a time, since s_active is a single static pointer.
    ThreadTap()
    {
        m_previous = qInstallMessageHandler(&ThreadTap::handler);
        s_active = this;
    }
    ~ThreadTap()
    {
        s_active = nullptr;
        qInstallMessageHandler(m_previous);
    }
    // Returns the thread of the first line starting with the prefix, or nullptr when no line does.
    QThread *threadOf(const QString &messagePrefix) const
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &[message, thread] : m_lines) {
            if (message.startsWith(messagePrefix))
                return thread;
        }
        return nullptr;
    }

private:
    // Runs on whichever thread logs, hence the mutex around m_lines; the lock is released before
    // calling on, so the previous handler does not run under it.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (ThreadTap *tap = s_active) {
            {
                QMutexLocker lock(&tap->m_mutex);
                tap->m_lines.append({message, QThread::currentThread()});
            }
            if (tap->m_previous)
                tap->m_previous(type, context, message);
        }
    }

    static inline ThreadTap *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<std::pair<QString, QThread *>> m_lines;
};

// One transcriber with its settings, a fake session and a manual clock for
// both the request timeouts and the retry waits.
struct Rig {
    // Declared before settings, which reads its path; members are built in declaration order.
    QTemporaryDir dir;
    AppSettings settings{
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat)};
    // One clock serves the HTTP timeouts and, through deps.clock, the retry waits, so advancing it
    // moves both.
    ManualClock clock;
    HttpClient http{clock};
    FakeSession session;
    TestHttpServer &server;
    std::unique_ptr<CloudTranscriber> transcriber;

    // The fake session is logged in and the speech language automatic, so requests carry no
    // language items unless a test changes the settings. An empty endpoint means the shared
    // server's transcribe path; sessionProvider replaces the fake session when given.
    explicit Rig(TestHttpServer &server, SessionProvider *sessionProvider = nullptr, QUrl endpoint = {})
        : server(server)
    {
        session.loggedIn = true;
        settings.setSpeechLanguageKey(QStringLiteral("auto"));
        CloudTranscriber::Dependencies deps;
        deps.session = sessionProvider ? sessionProvider : &session;
        deps.settings = &settings;
        deps.http = &http;
        deps.clock = &clock;
        deps.endpoint = endpoint.isEmpty() ? QUrl(server.origin() + transcribePath) : endpoint;
        transcriber = std::make_unique<CloudTranscriber>(std::move(deps));
    }

    // Starts the transcription and returns at once; the coroutine goes on under the event loop and
    // fills the returned Outcome.
    std::shared_ptr<Outcome> start(QVector<float> samples = toneRecording())
    {
        auto out = std::make_shared<Outcome>();
        collect(transcriber.get(), std::move(samples), out);
        return out;
    }

    // Answers each send with the next reply and moves the clock through every
    // timeout and retry wait, checking that each wait is exactly as long as
    // the rule says: nothing is sent a millisecond before it ends.
    void play(const QList<ScriptedReply> &replies, const std::shared_ptr<Outcome> &out, const LogCapture &log)
    {
        // Queued before driving, so each request finds its reply waiting.
        enqueue(replies);
        drive(replies, out, log);
    }

    void enqueue(const QList<ScriptedReply> &replies)
    {
        for (const ScriptedReply &reply : replies)
            server.enqueue(transcribePath, reply);
    }

    // Waits for each send of the queued replies, moving the clock through the
    // waits between them.
    void drive(const QList<ScriptedReply> &replies, const std::shared_ptr<Outcome> &out,
               const LogCapture &log)
    {
        // QVERIFY and QCOMPARE here return only from drive, which is why its callers check
        // QTest::currentTestFailed afterwards.
        for (int i = 0; i < replies.size(); ++i) {
            // Bounds only a failure: a loaded machine may take seconds to encode and send.
            QVERIFY2(server.waitForRequests(transcribePath, i + 1, 30000), qPrintable(log.dump()));
            // A reply that never answers needs the 30 s timeout: the clock stops 1 ms short, and
            // the real 20 ms wait gives the transcriber a chance to act early, which must not end
            // the outcome.
            if (replies[i].kind == ScriptedReply::Kind::neverAnswer) {
                clock.advance(29999ms);
                QTest::qWait(20);
                QVERIFY(!out->done);
                clock.advance(1ms);
            }
            if (i + 1 == replies.size())
                break;
            // Each retry logs one notice before its wait, so the count reaching i + 1 shows the
            // retry after this send has begun.
            QTRY_COMPARE_WITH_TIMEOUT(retryLines(log).size(), i + 1, 30000);
            const bool serverError = retryLines(log).last().startsWith(QLatin1String("Server error"));
            // A server error waits 1 s, a network error 0.5 s. Stopping 1 ms short and finding no
            // new request proves the wait is not shorter; the last millisecond releases it.
            // Example, "500, lost, 200": 1 s then 0.5 s, so the transcription reports 1.5 s.
            clock.advance(serverError ? 999ms : 499ms);
            QTest::qWait(20);
            QCOMPARE(server.count(transcribePath), i + 1);
            clock.advance(1ms);
        }
        // The outcome must settle and the server must have seen exactly one request per reply, so
        // an extra send fails here.
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 30000);
        QCOMPARE(server.count(transcribePath), int(replies.size()));
    }

    std::shared_ptr<Outcome> run(const QList<ScriptedReply> &replies, const LogCapture &log)
    {
        auto out = start();
        play(replies, out, log);
        return out;
    }

    // Only the two retry notices, server and network, so the count tells how many retries have
    // started.
    static QStringList retryLines(const LogCapture &log)
    {
        QStringList lines;
        for (const QString &line : log.messages(QStringLiteral("transcriber"))) {
            if (line.startsWith(QLatin1String("Server error")) ||
                line.startsWith(QLatin1String("Network error on")))
                lines.append(line);
        }
        return lines;
    }
};

// The engine with this transcriber, every device faked; the transcriber shares
// the engine's clock and client.
struct EngineRig {
    // Built first, so its settings, clock, client and transcriber exist when the engine takes
    // them; afterwards rig.transcriber is empty, moved into the engine.
    Rig rig;
    // Raw pointers kept for the test's use; the hotkey manager and the text injector take
    // ownership of them through unique_ptr.
    FakeKeyMonitor *global = new FakeKeyMonitor;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    FakeClipboard *clipboard = new FakeClipboard;
    std::unique_ptr<VelmoraEngine> engine;

    explicit EngineRig(TestHttpServer &server, QUrl endpoint = {})
        : rig(server, nullptr, std::move(endpoint))
    {
        rig.settings.setHasCompletedOnboarding(true);
        auto *mic = new FakeMicrophoneAuthorization;
        mic->current = MicrophoneAuthorizationStatus::authorized;
        VelmoraEngine::Dependencies deps;
        deps.settings = &rig.settings;
        deps.hotkeyManager = new HotkeyManager(&rig.settings, std::unique_ptr<KeyMonitor>(global),
                                               std::make_unique<FakeKeyMonitor>());
        deps.audioRecorder = new AudioRecorder(audio);
        deps.textInjector =
            new TextInjector(std::make_unique<FakeInputAccess>(true), std::make_unique<FakeKeySynthesizer>(),
                             std::unique_ptr<Clipboard>(clipboard));
        deps.transcriber = std::move(rig.transcriber);
        deps.inputAccess = std::make_unique<FakeInputAccess>(true);
        deps.microphone.reset(mic);
        deps.session = &rig.session;
        deps.http = &rig.http;
        deps.clock = &rig.clock;
        engine = std::make_unique<VelmoraEngine>(std::move(deps));
    }

    // Holds the hotkey through a second of a loud tone, then lets go; returns
    // once the release has ended the recording.
    void dictate()
    {
        // Pressing the function modifier starts recording.
        global->deliver(FakeKeyMonitor::flags(ModifierFlag::function));
        QTRY_VERIFY(engine->state().isRecording());
        QVERIFY(audio->lastInput);
        QVector<float> buffer(2 * 1024);
        // Buffers are 1024 frames of interleaved stereo with the same value on both channels; 47
        // pushes give 48,128 frames, about a second at 48 kHz.
        for (int start = 0; start < 48000; start += 1024) {
            for (int i = 0; i < 1024; ++i)
                buffer[2 * i] = buffer[2 * i + 1] =
                    0.3f * float(std::sin(2 * M_PI * 300 * (start + i) / 48000.0));
            audio->lastInput->push(buffer);
        }
        // Releasing every modifier ends the recording.
        global->deliver(FakeKeyMonitor::flags(0));
        QTRY_VERIFY(!engine->state().isRecording());
    }
};

// The decoded items of a query, "name=value", in order.
QStringList queryItems(const QByteArray &rawQuery)
{
    // Splits the raw query on '&' and percent-decodes only the value, so names compare as sent;
    // '+' is not turned into a space, which is why query also checks that no raw '+' appears.
    QStringList items;
    if (rawQuery.isEmpty())
        return items;
    for (const QByteArray &part : rawQuery.split('&')) {
        const qsizetype eq = part.indexOf('=');
        items.append(QString::fromLatin1(part.left(eq)) + QLatin1Char('=') +
                     QUrl::fromPercentEncoding(part.mid(eq + 1)));
    }
    return items;
}

// Only critical lines in the transcriber category; info lines such as the 401 notice are left out.
QStringList errorLines(const LogCapture &log)
{
    QStringList lines;
    for (const LogCapture::Line &line : log.lines()) {
        if (line.category == QLatin1String("transcriber") && line.type == QtCriticalMsg)
            lines.append(line.message);
    }
    return lines;
}

} // namespace

class TestCloudTranscriber : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // One server serves every test; init resets its queues and records before each.
        m_server = new TestHttpServer(this);
        // The engine's warm-up requests go to the same server.
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
    }
    void init() { m_server->reset(); }

    void oneTranscription()
    {
        Rig rig(*m_server);
        LogCapture log;
        // Created after log, so the tap passes each line on to the handler that was installed for
        // the capture.
        ThreadTap threads;
        const QVector<float> recording = toneRecording();
        auto out = rig.run({transcript(QStringLiteral("  Hello there \n"))}, log);
        QVERIFY2(out->result, qPrintable(out->error));
        QCOMPARE(out->result->text, QStringLiteral("Hello there"));
        QVERIFY(!out->result->originalText);
        // The reply's surrounding blanks and newline are trimmed, in the result and in the context
        // kept for the next request.
        QCOMPARE(rig.transcriber->lastTranscription(), std::optional<QString>(QStringLiteral("Hello there")));

        const RecordedRequest request = m_server->requests(transcribePath).first();
        QCOMPARE(request.method, QByteArrayLiteral("POST"));
        // Automatic language, no translation and no earlier transcript leave the query empty.
        QCOMPARE(request.target, QByteArrayLiteral("/v1/transcribe")); // no query at all
        QCOMPARE(request.header("Authorization"), QByteArrayLiteral("Bearer fake-id-token"));
        QCOMPARE(request.header("Content-Type"), QByteArrayLiteral("audio/ogg"));
        // Exactly one token was asked for.
        QCOMPARE(rig.session.tokenRequests, 1);

        // The service hears the trimmed, normalised recording.
        const QVector<float> prepared = normalizePeak(trimSilence(recording, 3200, 0.002f), 0.9f);
        const OggOpusUpload upload = OggOpusUpload::decode(request.body);
        QVERIFY2(upload.ok, qPrintable(upload.error));
        // One Ogg packet per whole 320-sample frame of the prepared audio.
        QCOMPARE(upload.packetCount, int(prepared.size() / 320));
        const Alignment alignment = bestAlignment(prepared, upload.samples, 480);
        // The upload is lossy, so it is compared by correlation at the best alignment rather than
        // sample by sample.
        QVERIFY2(alignment.correlation > 0.9, qPrintable(QString::number(alignment.correlation)));

        const QString bytes = QString::number(request.body.size());
        // The manual clock never moved, so the elapsed time reads 0.0s.
        QCOMPARE(log.messages(QStringLiteral("transcriber")),
                 (QStringList{"Transcribing 1.4s audio", "OGG Opus: " + bytes + " bytes",
                              "Translation: enabled=false, outputKey=es, resolved=nil",
                              "Transcribed in 0.0s (status: 200): Hello there"}));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("transcriber"), QStringLiteral("Transcribing 1.4s audio")));
        QVERIFY(log.has(QtDebugMsg, QStringLiteral("transcriber"), "OGG Opus: " + bytes + " bytes"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("transcriber"),
                        QStringLiteral("Transcribed in 0.0s (status: 200): Hello there")));

        // The audio work ran on a worker thread; the rest on this one.
        QThread *preparation = threads.threadOf(QStringLiteral("Transcribing 1.4s"));
        // Trimming, encoding and their log lines ran off the test's thread, and the final line on
        // it.
        QVERIFY(preparation);
        QVERIFY(preparation != QThread::currentThread());
        QCOMPARE(threads.threadOf(QStringLiteral("OGG Opus")), preparation);
        QCOMPARE(threads.threadOf(QStringLiteral("Transcribed in")), QThread::currentThread());
    }

    void query_data()
    {
        QTest::addColumn<QString>("speechKey");
        QTest::addColumn<bool>("translation");
        QTest::addColumn<QString>("outputKey");
        QTest::addColumn<QString>("previous"); // the transcript before; empty: none
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("translationLine");

        // Rows give the settings and the expected decoded query items: a language item only for a
        // specific speech key (en_us gives language=en plus spelling=en_us, de gives language=de
        // alone), outputLanguage only when translation is on and the output key resolves to a
        // name, and context only after an earlier transcript.
        QTest::addRow("automatic, no translation, no context")
            << "auto" << false << "es"
            << "" << QStringList{} << "Translation: enabled=false, outputKey=es, resolved=nil";
        // The context holds '&', '=', '+' and '#', so the encoding of delimiters inside a value is
        // exercised.
        QTest::addRow("every item, in order")
            << "en_us" << true << "es"
            << "Tom & Jerry = 1 + 2 #3 and more"
            << QStringList{"language=en", "spelling=en_us", "outputLanguage=Spanish (Latin America)",
                           "context=Tom & Jerry = 1 + 2 #3 and more"}
            << "Translation: enabled=true, outputKey=es, resolved=Spanish (Latin America)";
        QTest::addRow("language without spelling")
            << "de" << false << "es"
            << "" << QStringList{"language=de"} << "Translation: enabled=false, outputKey=es, resolved=nil";
        QTest::addRow("translation into automatic detection")
            << "auto" << true << "auto"
            << "" << QStringList{} << "Translation: enabled=true, outputKey=auto, resolved=nil";
        QTest::addRow("translation into an unknown key")
            << "auto" << true << "xx_gone"
            << "" << QStringList{} << "Translation: enabled=true, outputKey=xx_gone, resolved=nil";
        QTest::addRow("unknown speech key reads as automatic")
            << "xx_gone" << false << "es"
            << "" << QStringList{} << "Translation: enabled=false, outputKey=es, resolved=nil";
        QTest::addRow("context alone, not ASCII")
            << "auto" << false << "es"
            << "繁體中文 ok 👍🏽 100%?" << QStringList{"context=繁體中文 ok 👍🏽 100%?"}
            << "Translation: enabled=false, outputKey=es, resolved=nil";
    }

    void query()
    {
        QFETCH(QString, speechKey);
        QFETCH(bool, translation);
        QFETCH(QString, outputKey);
        QFETCH(QString, previous);
        QFETCH(QStringList, items);
        QFETCH(QString, translationLine);
        Rig rig(*m_server);
        rig.settings.setSpeechLanguageKey(speechKey);
        rig.settings.setTranslationEnabled(translation);
        rig.settings.setOutputLanguageKey(outputKey);
        LogCapture log;
        // An earlier transcription sets the context; the server and log are then cleared so only
        // the second request is inspected.
        if (!previous.isEmpty()) {
            auto first = rig.run({transcript(previous)}, log);
            QVERIFY(first->result);
            m_server->reset();
            log.clear();
        }
        auto out = rig.run({transcript(QStringLiteral("ok"))}, log);
        QVERIFY2(out->result, qPrintable(out->error));
        const RecordedRequest request = m_server->requests(transcribePath).first();
        QCOMPARE(queryItems(request.rawQuery), items);
        if (items.isEmpty())
            QCOMPARE(request.target, QByteArrayLiteral("/v1/transcribe"));
        // Delimiters and blanks inside values travel encoded, so any decoder reads them back.
        for (const char c : {' ', '+', '#'})
            QVERIFY2(!request.rawQuery.contains(c), request.rawQuery.constData());
        // n items give n - 1 separators and an empty query none; an unencoded '&' inside a value
        // would add one.
        QCOMPARE(request.rawQuery.count('&'), std::max<qsizetype>(0, items.size() - 1));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("transcriber"), translationLine));
        if (!previous.isEmpty())
            QCOMPARE(request.queryValue(QStringLiteral("context")), previous);
    }

    void contextKeepsTheLast200Characters()
    {
        // 250 characters, some of them several code points long.
        const QString unit =
            QStringLiteral("a") + QString::fromUtf8("👍🏽") + QStringLiteral("e\u0301bc");
        QString text;
        for (int i = 0; i < 50; ++i)
            text += unit;
        QString tail;
        for (int i = 0; i < 40; ++i)
            tail += unit;
        // The tail is 360 UTF-16 code units, so a limit counted in code units would keep a
        // different string.
        QVERIFY(tail.size() > 200); // code units are not characters

        Rig rig(*m_server);
        LogCapture log;
        // Surrounding blanks are trimmed before the last 200 characters are kept.
        QVERIFY(rig.run({transcript(QStringLiteral("  ") + text + QStringLiteral("\n"))}, log)->result);
        QCOMPARE(rig.transcriber->lastTranscription(), std::optional<QString>(tail));

        // An empty or missing text and a failure keep the context; each request carries it.
        const QList<ScriptedReply> keepers = {
            transcript(QString()),
            ScriptedReply::json(200, QByteArrayLiteral(R"({"status":200})")),
            ScriptedReply::json(200, QByteArrayLiteral(R"({"text":"  \n ","status":200})")),
            ScriptedReply::text(400, "bad"),
        };
        // Empty, missing and blank text, and an error reply, each leave lastTranscription as it
        // was, and each request still sends it as context.
        for (const ScriptedReply &reply : keepers) {
            m_server->reset();
            auto out = rig.run({reply}, log);
            QVERIFY(out->done);
            QCOMPARE(m_server->requests(transcribePath).first().queryValue(QStringLiteral("context")), tail);
            QCOMPARE(rig.transcriber->lastTranscription(), std::optional<QString>(tail));
        }
        m_server->reset();
        // A non-empty text replaces the context entirely, here with fewer than 200 characters.
        QVERIFY(rig.run({transcript(QStringLiteral("Short one."))}, log)->result);
        m_server->reset();
        QVERIFY(rig.run({transcript(QStringLiteral("next"))}, log)->result);
        QCOMPARE(m_server->requests(transcribePath).first().queryValue(QStringLiteral("context")),
                 QStringLiteral("Short one."));
    }

    void replyMapping_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("outcome");  // the text, or the error the engine shows
        QTest::addColumn<QString>("original"); // "-": none
        QTest::addColumn<QString>("errorType");
        QTest::addColumn<int>("logType");
        QTest::addColumn<QString>("logLine"); // empty: no error-level line at all

        const auto json = [](int status, const char *body) {
            return ScriptedReply::json(status, QByteArray(body));
        };
        const QString missing = QStringLiteral("The data couldn't be read because it is missing.");
        const QString format =
            QStringLiteral("The data couldn't be read because it isn't in the correct format.");
        const QString expired = QStringLiteral("Transcription failed: Session expired. Please log in again.");
        const QString got401 = QStringLiteral("Got 401 from proxy, session may have expired");
        const int info = QtInfoMsg;
        const int error = QtCriticalMsg;

        QTest::addRow("200 trimmed") << json(200, R"({"text":"  Hi there\n","status":200})") << 1 << true
                                     << "Hi there"
                                     << "-"
                                     << "" << info << "Transcribed in 0.0s (status: 200): Hi there";
        QTest::addRow("200 translated")
            << json(200, R"({"text":" Hola ","status":200,"originalText":"\tHello\n"})") << 1 << true
            << "Hola"
            << "Hello"
            << "" << info << "Transcribed in 0.0s (status: 200): Hola";
        // The log reports the status inside the body, 201 here, though HTTP said 200.
        QTest::addRow("200 with another status inside")
            << json(200, R"({"text":"ok","status":201})") << 1 << true << "ok"
            << "-"
            << "" << info << "Transcribed in 0.0s (status: 201): ok";
        // A null text is taken as an empty transcript, not as an error.
        QTest::addRow("200 null text") << json(200, R"({"text":null,"status":200})") << 1 << true << ""
                                       << "-"
                                       << "" << info << "Transcribed in 0.0s (status: 200): ";
        // A missing or null status is a decoding error of the "missing" kind; a field of the wrong
        // type, such as a status given as text, is the "format" kind.
        QTest::addRow("200 without status") << json(200, R"({"text":"hi"})") << 1 << false << missing << "-"
                                            << "decoding" << error << "";
        QTest::addRow("200 null status")
            << json(200, R"({"text":"hi","status":null})") << 1 << false << missing << "-"
            << "decoding" << error << "";
        QTest::addRow("200 status as text")
            << json(200, R"({"text":"hi","status":"200"})") << 1 << false << format << "-"
            << "decoding" << error << "";
        QTest::addRow("200 fractional status")
            << json(200, R"({"text":"hi","status":200.5})") << 1 << false << format << "-"
            << "decoding" << error << "";
        QTest::addRow("200 text as number")
            << json(200, R"({"text":5,"status":200})") << 1 << false << format << "-"
            << "decoding" << error << "";
        QTest::addRow("200 original as object")
            << json(200, R"({"text":"a","status":200,"originalText":{}})") << 1 << false << format << "-"
            << "decoding" << error << "";
        QTest::addRow("200 array") << json(200, R"([{"text":"a","status":200}])") << 1 << false << format
                                   << "-"
                                   << "decoding" << error << "";
        QTest::addRow("200 plain text") << ScriptedReply::text(200, "hello") << 1 << false << format << "-"
                                        << "decoding" << error << "";
        // Invalid UTF-8 in the body fails decoding even though the JSON shape is right.
        QTest::addRow("200 not UTF-8")
            << json(200, "{\"text\":\"\xff\xfe\",\"status\":200}") << 1 << false << format << "-"
            << "decoding" << error << "";
        QTest::addRow("200 empty body") << ScriptedReply::text(200, "") << 1 << false << format << "-"
                                        << "decoding" << error << "";
        // 429 is not retried and logs no critical line.
        QTest::addRow("429") << ScriptedReply::text(429, "slow down") << 1 << false
                             << "Transcription failed: Too many requests. Please wait a moment."
                             << "-"
                             << "transcriber" << error << "";
        // Every 401, whatever its body, maps to the session-expired message and logs an info line,
        // not an error.
        QTest::addRow("401 with a JSON message")
            << json(401, R"({"error":{"code":"auth","message":"Token revoked"}})") << 1 << false << expired
            << "-"
            << "transcriber" << info << got401;
        QTest::addRow("401 plain") << ScriptedReply::text(401, "nope") << 1 << false << expired << "-"
                                   << "transcriber" << info << got401;
        QTest::addRow("401 empty") << ScriptedReply::text(401, "") << 1 << false << expired << "-"
                                   << "transcriber" << info << got401;
        // For a 4xx the message is error.message when it is a string; otherwise the whole body is
        // shown, and a body that is not UTF-8 becomes "Unknown error".
        QTest::addRow("400 JSON message")
            << json(400, R"({"error":{"code":"bad_audio","message":"Audio could not be decoded"}})") << 1
            << false << "Transcription failed: Transcription error (400): Audio could not be decoded"
            << "-"
            << "transcriber" << error << "Proxy error 400: Audio could not be decoded";
        QTest::addRow("400 plain body") << ScriptedReply::text(400, "bad request body") << 1 << false
                                        << "Transcription failed: Transcription error (400): bad request body"
                                        << "-"
                                        << "transcriber" << error << "Proxy error 400: bad request body";
        QTest::addRow("400 JSON without message")
            << json(400, R"({"error":{"reason":"x"}})") << 1 << false
            << R"(Transcription failed: Transcription error (400): {"error":{"reason":"x"}})"
            << "-"
            << "transcriber" << error << R"(Proxy error 400: {"error":{"reason":"x"}})";
        QTest::addRow("400 error not an object")
            << json(400, R"({"error":"nope"})") << 1 << false
            << R"(Transcription failed: Transcription error (400): {"error":"nope"})"
            << "-"
            << "transcriber" << error << R"(Proxy error 400: {"error":"nope"})";
        QTest::addRow("400 message of another type")
            << json(400, R"({"error":{"message":42}})") << 1 << false
            << R"(Transcription failed: Transcription error (400): {"error":{"message":42}})"
            << "-"
            << "transcriber" << error << R"(Proxy error 400: {"error":{"message":42}})";
        QTest::addRow("400 empty body") << ScriptedReply::text(400, "") << 1 << false
                                        << "Transcription failed: Transcription error (400): "
                                        << "-"
                                        << "transcriber" << error << "Proxy error 400: ";
        QTest::addRow("400 not UTF-8") << ScriptedReply::text(400, "\xff\xfe\xfd") << 1 << false
                                       << "Transcription failed: Transcription error (400): Unknown error"
                                       << "-"
                                       << "transcriber" << error << "Proxy error 400: Unknown error";
        QTest::addRow("403 JSON message")
            << json(403, R"({"error":{"message":"Plan limit reached"}})") << 1 << false
            << "Transcription failed: Transcription error (403): Plan limit reached"
            << "-"
            << "transcriber" << error << "Proxy error 403: Plan limit reached";
        // 502 and 503 are retried once, hence two sends; 502 is reported as a speech recognition
        // error, 503 as a transcription error.
        QTest::addRow("502 twice") << json(502, R"({"error":{"message":"Upstream failed"}})") << 2 << false
                                   << "Transcription failed: Speech recognition error (502): Upstream failed"
                                   << "-"
                                   << "transcriber" << error << "Got 502: Upstream failed";
        QTest::addRow("503 twice") << ScriptedReply::text(503, "busy") << 2 << false
                                   << "Transcription failed: Transcription error (503): busy"
                                   << "-"
                                   << "transcriber" << error << "Proxy error 503: busy";
    }

    void replyMapping()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, sends);
        QFETCH(bool, succeeds);
        QFETCH(QString, outcome);
        QFETCH(QString, original);
        QFETCH(QString, errorType);
        QFETCH(int, logType);
        QFETCH(QString, logLine);
        Rig rig(*m_server);
        LogCapture log;
        QList<ScriptedReply> replies;
        // The same reply answers every send.
        for (int i = 0; i < sends; ++i)
            replies.append(reply);
        auto out = rig.run(replies, log);
        // drive's failures return only from drive, so this stops the row before it checks a
        // partial outcome.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(bool(out->result), succeeds);
        if (succeeds) {
            QCOMPARE(out->result->text, outcome);
            QCOMPARE(out->result->originalText.value_or(QStringLiteral("-")), original);
        } else {
            QCOMPARE(out->error, outcome);
            QCOMPARE(out->errorType, errorType);
            // A failure on a fresh rig leaves no context behind.
            QVERIFY(!rig.transcriber->lastTranscription());
        }
        if (!logLine.isEmpty())
            QVERIFY2(log.has(QtMsgType(logType), QStringLiteral("transcriber"), logLine),
                     qPrintable(log.dump()));
        // Only the retry notice and the line of the row are errors.
        QStringList expectedErrors;
        // Two sends mean one retry, whose notice is a critical line naming the status.
        if (sends == 2)
            expectedErrors.append(
                QStringLiteral("Server error %1 on attempt 1, retrying in 1s...").arg(reply.status));
        if (logType == QtCriticalMsg && !logLine.isEmpty())
            expectedErrors.append(logLine);
        QCOMPARE(errorLines(log), expectedErrors);
    }

    void retrySequences_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QString>("outcome"); // "=" + text, or the error the engine shows
        QTest::addColumn<QStringList>("errorLog");

        const ScriptedReply busy = ScriptedReply::text(503, "busy");
        const ScriptedReply done = transcript(QStringLiteral("Done"));
        const ScriptedReply never = ScriptedReply::never();
        const QString server500 = QStringLiteral("Server error 500 on attempt 1, retrying in 1s...");
        const QString server503 = QStringLiteral("Server error 503 on attempt 1, retrying in 1s...");
        const QString timedOut = QStringLiteral("Network error on attempt 1 (-1001), retrying...");
        const QString connectionLost = QStringLiteral("Network error on attempt 1 (-1005), retrying...");
        const QString timedOutTwice =
            QStringLiteral("Transcription failed: Network error after retry: The request timed out.");

        // "=" rows give the text and the elapsed time on the manual clock: 1.0 s is the one
        // server-error wait.
        QTest::addRow("503, 200") << QList<ScriptedReply>{busy, done} << "=Done in 1.0s"
                                  << QStringList{server503};
        QTest::addRow("503, 503") << QList<ScriptedReply>{busy, busy}
                                  << "Transcription failed: Transcription error (503): busy"
                                  << QStringList{server503, "Proxy error 503: busy"};
        QTest::addRow("500, 502")
            << QList<ScriptedReply>{ScriptedReply::text(500, "oops"),
                                    ScriptedReply::json(
                                        502, QByteArrayLiteral(R"({"error":{"message":"Upstream failed"}})"))}
            << "Transcription failed: Speech recognition error (502): Upstream failed"
            << QStringList{server500, "Got 502: Upstream failed"};
        // Two timeouts fail after one retry; no third send is made.
        QTest::addRow("timeout, timeout")
            << QList<ScriptedReply>{never, never} << timedOutTwice << QStringList{timedOut};
        // The 30 s timeout plus the 0.5 s network wait: 30.5 s.
        QTest::addRow("timeout, 200")
            << QList<ScriptedReply>{never, done} << "=Done in 30.5s" << QStringList{timedOut};
        QTest::addRow("lost, lost")
            << QList<ScriptedReply>{lost(), lost()}
            << "Transcription failed: Network error after retry: The network connection was lost."
            << QStringList{connectionLost};
        QTest::addRow("lost, 429") << QList<ScriptedReply>{lost(), ScriptedReply::text(429, "")}
                                   << "Transcription failed: Too many requests. Please wait a moment."
                                   << QStringList{connectionLost};
        // One retry follows a server error and another a network error in the same transcription;
        // in "500, timeout, 503" the 503 then ends it without a further retry.
        QTest::addRow("500, lost, 200")
            << QList<ScriptedReply>{ScriptedReply::text(500, "oops"), lost(), done} << "=Done in 1.5s"
            << QStringList{server500, connectionLost};
        QTest::addRow("500, timeout, timeout")
            << QList<ScriptedReply>{ScriptedReply::text(500, "oops"), never, never} << timedOutTwice
            << QStringList{server500, timedOut};
        QTest::addRow("500, timeout, 503")
            << QList<ScriptedReply>{ScriptedReply::text(500, "oops"), never, busy}
            << "Transcription failed: Transcription error (503): busy"
            << QStringList{server500, timedOut, "Proxy error 503: busy"};
    }

    void retrySequences()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QString, outcome);
        QFETCH(QStringList, errorLog);
        Rig rig(*m_server);
        LogCapture log;
        auto out = rig.run(replies, log);
        if (QTest::currentTestFailed())
            return;
        if (outcome.startsWith(QLatin1Char('='))) {
            QVERIFY2(out->result, qPrintable(out->error));
            // From "=Done in 1.0s": mid(1) starts at "Done", whose first word is the text; the
            // third space-separated word of the full string, "1.0s", is the elapsed time.
            const QString text = outcome.mid(1).section(QLatin1Char(' '), 0, 0);
            const QString elapsed = outcome.section(QLatin1Char(' '), 2, 2);
            QCOMPARE(out->result->text, text);
            QVERIFY2(log.has(QtInfoMsg, QStringLiteral("transcriber"),
                             QStringLiteral("Transcribed in %1 (status: 200): %2").arg(elapsed, text)),
                     qPrintable(log.dump()));
        } else {
            QCOMPARE(out->error, outcome);
        }
        QCOMPARE(errorLines(log), errorLog);
        // Every send carried the identical request.
        const QList<RecordedRequest> sent = m_server->requests(transcribePath);
        // Retries resend the same target, body and token.
        for (const RecordedRequest &request : sent) {
            QCOMPARE(request.target, sent.first().target);
            QCOMPARE(request.body, sent.first().body);
            QCOMPARE(request.header("Authorization"), sent.first().header("Authorization"));
        }
        // The token is fetched once and reused across the retries.
        QCOMPARE(rig.session.tokenRequests, 1);
    }

    void offlineFailsAtOnce()
    {
        // The port of a server just destroyed, so connecting there is refused.
        quint16 closedPort = 0;
        {
            TestHttpServer closed;
            closedPort = closed.port();
        }
        Rig rig(*m_server, nullptr,
                QUrl(QStringLiteral("http://127.0.0.1:%1/v1/transcribe").arg(closedPort)));
        LogCapture log;
        auto out = rig.start();
        QTRY_VERIFY(out->done);
        QCOMPARE(out->errorType, QStringLiteral("network"));
        QVERIFY(!out->error.isEmpty());
        // A refused connection fails on the first attempt: no retry, no critical line and no timer
        // left on the clock.
        QVERIFY(!out->error.contains(QLatin1String("after retry")));
        QCOMPARE(errorLines(log), QStringList());
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    void tokenFailures_data()
    {
        QTest::addColumn<QString>("session"); // signedOut, refreshRejected, otherFailure
        QTest::addColumn<QString>("error");
        QTest::addRow("signed out") << "signedOut"
                                    << "Transcription failed: Please sign in to use Velmora";
        QTest::addRow("refresh rejected") << "refreshRejected"
                                          << "Transcription failed: Session expired. Please sign in again.";
        QTest::addRow("other failure") << "otherFailure"
                                       << "Transcription failed: Authentication error: keyring exploded";
    }

    void tokenFailures()
    {
        QFETCH(QString, session);
        QFETCH(QString, error);
        FakeSecretStore store;
        ManualClock clock;
        HttpClient http(clock);
        // Only the refresh case needs a stored session and a token endpoint that rejects it;
        // signed out uses the auth manager with an empty store.
        if (session == QLatin1String("refreshRejected")) {
            storeSession(store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"));
            m_server->setReply(QStringLiteral("/v1/token"), ScriptedReply::text(400, "TOKEN_EXPIRED"));
        }
        RecordingUrlOpener browser;
        BrowserAuthBridge bridge(browser, clock);
        FirebaseAuthManager manager(configFor(*m_server), store, http, clock, bridge);
        FakeSession failing;
        failing.loggedIn = true;
        failing.failure = QStringLiteral("keyring exploded");
        // otherFailure uses a fake session whose failure text ends up in the message; the other
        // two cases go through the real auth manager.
        Rig rig(*m_server, session == QLatin1String("otherFailure") ? static_cast<SessionProvider *>(&failing)
                                                                    : &manager);
        LogCapture log;
        auto out = rig.start();
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, error);
        QCOMPARE(out->errorType, QStringLiteral("transcriber"));
        // Nothing was prepared or sent.
        QCOMPARE(log.messages(QStringLiteral("transcriber")), QStringList());
        // The token is asked for before any audio is prepared, so a token failure leaves no
        // transcriber line and no request.
        QCOMPARE(m_server->count(transcribePath), 0);
    }

    // The journal hides words of a server or the user, never Velmora's own or
    // Qt's (a failed connection's description). No replies: nothing listens.
    void engineErrorLineHidesOnlyTheServersWords_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QString>("journal");
        QTest::addRow("too many requests")
            << QList<ScriptedReply>{ScriptedReply::text(429, "slow down")}
            << "Transcription error: Transcription failed: Too many requests. Please wait a moment.";
        QTest::addRow("session expired") << QList<ScriptedReply>{ScriptedReply::text(401, "expired")}
                                         << "Transcription error: Transcription failed: Session expired. "
                                            "Please log in again.";
        QTest::addRow("timed out twice")
            << QList<ScriptedReply>{ScriptedReply::never(), ScriptedReply::never()}
            << "Transcription error: Transcription failed: Network error after retry: The request timed out.";
        QTest::addRow("connection lost twice")
            << QList<ScriptedReply>{lost(), lost()}
            << "Transcription error: Transcription failed: Network error after retry: The network "
               "connection was lost.";
        QTest::addRow("connection refused")
            << QList<ScriptedReply>() << "Transcription error: Connection refused";
        QTest::addRow("server's message")
            << QList<ScriptedReply>{ScriptedReply::json(
                   422, QByteArrayLiteral(R"({"error":{"message":"Unsupported audio"}})"))}
            << "Transcription error: <private>";
        QTest::addRow("server's body") << QList<ScriptedReply>{ScriptedReply::text(400, "bad audio")}
                                       << "Transcription error: <private>";
    }

    void engineErrorLineHidesOnlyTheServersWords()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QString, journal);
        // The path the engine's startup requests use must answer.
        m_server->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        // Port 9 (discard) is closed on the test machines.
        EngineRig e(*m_server,
                    replies.isEmpty() ? QUrl(QStringLiteral("http://127.0.0.1:9") + transcribePath) : QUrl());
        QTRY_VERIFY(e.engine->isStartupFinished());
        LogCapture log;
        // Watched and scripted before the release: the reply may land before this test looks.
        auto out = std::make_shared<Outcome>();
        VelmoraEngine *engine = e.engine.get();
        // Connected before the recording ends, because the error state can arrive before the test
        // starts waiting; done only ever turns true.
        connect(engine, &VelmoraEngine::stateChanged, this,
                [out, engine] { out->done = out->done || engine->state().isError(); });
        e.rig.enqueue(replies);
        e.dictate();
        if (QTest::currentTestFailed())
            return;
        // With no replies the endpoint is a port nothing listens on, so the error is Qt's
        // connection-refused description.
        if (replies.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(out->done, 30000);
        else
            e.rig.drive(replies, out, log);
        if (QTest::currentTestFailed())
            return;
        QStringList shown;
        for (const LogCapture::Line &line : log.lines()) {
            // line.shown is the journal form, where text that came from a server or the user is
            // replaced by <private>.
            if (line.category == QLatin1String("engine") && line.type == QtCriticalMsg)
                shown.append(line.shown);
        }
        // Exactly one engine error line, in that form.
        QCOMPARE(shown, QStringList{journal});
    }

    void signedInSessionTokenIsSent()
    {
        FakeSecretStore store;
        // The stored token is stale, so the one sent must come from the token endpoint's reply.
        storeSession(store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                     QStringLiteral("stale-token"));
        m_server->setReply(QStringLiteral("/v1/token"),
                           tokenReply(QStringLiteral("eyJ.fresh-token.sig"), QStringLiteral("refresh-2")));
        ManualClock clock;
        HttpClient http(clock);
        RecordingUrlOpener browser;
        BrowserAuthBridge bridge(browser, clock);
        FirebaseAuthManager manager(configFor(*m_server), store, http, clock, bridge);
        Rig rig(*m_server, &manager);
        LogCapture log;
        auto out = rig.run({transcript(QStringLiteral("hi"))}, log);
        QVERIFY(out->result);
        QCOMPARE(m_server->requests(transcribePath).first().header("Authorization"),
                 QByteArrayLiteral("Bearer eyJ.fresh-token.sig"));
        // The token must not appear in any logged line.
        QVERIFY(!log.dump().contains(QLatin1String("eyJ.fresh-token.sig")));
    }

    void silentRecordingIsNeverSent()
    {
        Rig rig(*m_server);
        LogCapture log;
        // A constant 0.001 is under the 0.002 threshold, so trimming leaves nothing: the log shows
        // 0.0s and no request is made.
        auto out = rig.start(QVector<float>(16000, 0.001f));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error,
                 QStringLiteral("Transcription failed: No Opus frames produced — audio too short"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("transcriber"), QStringLiteral("Transcribing 0.0s audio")));
        QCOMPARE(m_server->count(transcribePath), 0);
    }

    void tenMegabyteReplies()
    {
        // 10 MiB of 'w'.
        const QByteArray big(10 * 1024 * 1024, 'w');
        Rig rig(*m_server);
        LogCapture log;

        // The whole text comes through, while the context keeps only its last 200 characters.
        auto text = rig.run({ScriptedReply::json(200, R"({"status":200,"text":")" + big + R"("})")}, log);
        QVERIFY2(text->result, qPrintable(text->error.left(200)));
        QCOMPARE(text->result->text.size(), big.size());
        QCOMPARE(rig.transcriber->lastTranscription(),
                 std::optional<QString>(QString(200, QLatin1Char('w'))));

        m_server->reset();
        // The same bytes as a plain body fail as a decoding error.
        auto junk = rig.run({ScriptedReply::text(200, big)}, log);
        QCOMPARE(junk->errorType, QStringLiteral("decoding"));

        m_server->reset();
        auto plain = rig.run({ScriptedReply::text(400, big)}, log);
        const QString prefix = QStringLiteral("Transcription failed: Transcription error (400): ");
        QVERIFY(plain->error.startsWith(prefix + QStringLiteral("www")));
        // A 400 body goes into the error whole, not shortened.
        QCOMPARE(plain->error.size(), prefix.size() + big.size());
    }

    void engineEndsIdleOrInError_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QString>("shown"); // the error state's message; empty: back to idle without one
        QTest::addColumn<QString>("pasted");
        const ScriptedReply never = ScriptedReply::never();
        QTest::addRow("text") << QList<ScriptedReply>{transcript(QStringLiteral(" Hello there "))} << ""
                              << "Hello there";
        QTest::addRow("empty text") << QList<ScriptedReply>{transcript(QString())} << ""
                                    << "";
        QTest::addRow("error reply") << QList<ScriptedReply>{ScriptedReply::text(400, "bad audio")}
                                     << "Transcription failed: Transcription error (400): bad audio"
                                     << "";
        QTest::addRow("server that never answers")
            << QList<ScriptedReply>{never, never}
            << "Transcription failed: Network error after retry: The request timed out."
            << "";
        QTest::addRow("reply without status")
            << QList<ScriptedReply>{ScriptedReply::json(200, QByteArrayLiteral(R"({"text":"hi"})"))}
            << "The data couldn't be read because it is missing."
            << "";
        QTest::addRow("reply not UTF-8")
            << QList<ScriptedReply>{ScriptedReply::json(
                   200, QByteArrayLiteral("{\"text\":\"\xc3\x28\",\"status\":200}"))}
            << "The data couldn't be read because it isn't in the correct format."
            << "";
    }

    void engineEndsIdleOrInError()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QString, shown);
        QFETCH(QString, pasted);
        m_server->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        EngineRig e(*m_server);
        QTRY_VERIFY(e.engine->isStartupFinished());
        // Startup sends exactly one warm-up request.
        QCOMPARE(m_server->count(QStringLiteral("/health")), 1);
        LogCapture log;
        // Every state the engine passes through, however briefly: a reply may
        // land before this test looks.
        QList<EngineState> states;
        auto out = std::make_shared<Outcome>(); // the engine awaits the transcriber itself
        VelmoraEngine *engine = e.engine.get();
        connect(engine, &VelmoraEngine::stateChanged, this, [&states, out, engine] {
            states.append(engine->state());
            // drive stops waiting once the engine reaches idle or error.
            out->done = engine->state().isIdle() || engine->state().isError();
        });
        e.rig.enqueue(replies);
        e.dictate();
        if (QTest::currentTestFailed())
            return;
        e.rig.drive(replies, out, log);
        if (QTest::currentTestFailed())
            return;
        // However quickly the reply lands, the engine must have passed through transcribing.
        QVERIFY(states.contains(EngineState(EngineState::transcribing)));
        if (shown.isEmpty()) {
            QCOMPARE(e.engine->state(), EngineState(EngineState::idle));
            QCOMPARE(e.clipboard->text(), pasted);
            // A success, even with an empty text, never shows an error state on the way.
            for (const EngineState &state : states)
                QVERIFY(!state.isError());
        } else {
            QCOMPARE(e.engine->state(), EngineState::failure(shown));
            // The error state clears after 5 s on the manual clock.
            e.rig.clock.advance(5s);
            QCOMPARE(e.engine->state(), EngineState(EngineState::idle));
        }
    }
};

QTEST_GUILESS_MAIN(TestCloudTranscriber)
#include "tst_cloud_transcriber.moc"
