/*
 * Holds the fixed catalogue of speech languages and derives two strings per entry: a storage key
 * for saving the choice and an identity that tells entries apart. Several entries share a language
 * code and differ only by a prompt or a spelling. The storage key is the spelling when there is
 * one, else the code with a short hash of a non-empty prompt, else the bare code. lookup maps a
 * saved key back to its entry, search filters the list for a picker, and qHash lets entries act as
 * hash keys.
 */
#include "engine/speech_language.h"

#include <QHashFunctions>

namespace {

// The 32-bit FNV-1a hash over the text's UTF-8 bytes, cut to its low 16 bits. It ends up in saved
// keys, so it depends only on the text.
quint16 fnv1aLow16(const QString &text)
{
    quint32 h = 0x811C9DC5u;
    for (const char byte : text.toUtf8()) {
        // Each byte is xored in before the multiply, in FNV-1a order. The cast to quint8 keeps
        // bytes above 127 from being sign-extended where char is signed.
        h ^= static_cast<quint8>(byte);
        h *= 0x01000193u;
    }
    // Sixteen bits fill exactly the four hex digits that storageKey prints.
    return static_cast<quint16>(h & 0xFFFFu);
}

} // namespace

// Examples: English (UK) stores as en_uk and German as de. French (Canadian) stores as fr, an
// underscore and four hex digits from its prompt, so its key differs from French (France), which
// stores as plain fr.
QString SpeechLanguage::storageKey() const
{
    // A spelling wins outright and is returned alone, without the code.
    if (spelling)
        return *spelling;
    // An empty prompt counts as none and falls through to the bare code. The hash is printed as
    // lowercase hex padded to four digits: a value of 0x0ab3 gives "0ab3", so such keys are always
    // the code, an underscore and four digits.
    if (prompt && !prompt->isEmpty())
        return code + QLatin1Char('_') +
               QStringLiteral("%1").arg(fnv1aLow16(*prompt), 4, 16, QLatin1Char('0'));
    // Auto-detect stores as auto, and a code that appears once stores as that code.
    return code;
}

// Unlike storageKey, this uses the full prompt text and puts the code before the spelling, with no
// separator, so English (UK) gives "enen_uk". A present but empty prompt yields the bare code,
// just as an absent one does.
QString SpeechLanguage::identity() const
{
    if (spelling)
        return code + *spelling;
    if (prompt)
        return code + *prompt;
    return code;
}

// Built once, on the first call, as a function-local static whose initialisation C++ makes
// thread-safe. Every caller gets a reference to the same list, in this order, and search and
// lookup keep that order.
const QList<SpeechLanguage> &SpeechLanguage::all()
{
    // Each entry gives the code, display name, flag, an optional prompt and an optional spelling.
    // Prompts appear only where one code covers several variants, such as Traditional Chinese,
    // Canadian French, European Portuguese and the Spanish of Spain.
    static const QList<SpeechLanguage> catalogue = {
        {QStringLiteral("auto"), QStringLiteral("Auto-detect"), QStringLiteral("🌐"), std::nullopt,
         std::nullopt},
        {QStringLiteral("en"), QStringLiteral("English (US)"), QStringLiteral("🇺🇸"), std::nullopt,
         QStringLiteral("en_us")},
        {QStringLiteral("en"), QStringLiteral("English (UK)"), QStringLiteral("🇬🇧"), std::nullopt,
         QStringLiteral("en_uk")},
        {QStringLiteral("en"), QStringLiteral("English (Australian)"), QStringLiteral("🇦🇺"), std::nullopt,
         QStringLiteral("en_au")},
        {QStringLiteral("en"), QStringLiteral("English (Canadian)"), QStringLiteral("🇨🇦"), std::nullopt,
         QStringLiteral("en_ca")},
        {QStringLiteral("zh"), QStringLiteral("Chinese (Simplified)"), QStringLiteral("🇨🇳"), std::nullopt,
         std::nullopt},
        {QStringLiteral("zh"), QStringLiteral("Chinese (Traditional)"), QStringLiteral("繁"),
         QStringLiteral("使用繁體中文。"), std::nullopt},
        {QStringLiteral("zh"), QStringLiteral("Chinese (Hong Kong)"), QStringLiteral("🇭🇰"),
         QStringLiteral("使用繁體中文，香港用語。"), std::nullopt},
        {QStringLiteral("af"), QStringLiteral("Afrikaans"), QStringLiteral("🇿🇦"), std::nullopt, std::nullopt},
        {QStringLiteral("sq"), QStringLiteral("Albanian"), QStringLiteral("🇦🇱"), std::nullopt, std::nullopt},
        {QStringLiteral("am"), QStringLiteral("Amharic"), QStringLiteral("🇪🇹"), std::nullopt, std::nullopt},
        {QStringLiteral("ar"), QStringLiteral("Arabic"), QStringLiteral("🇸🇦"), std::nullopt, std::nullopt},
        {QStringLiteral("hy"), QStringLiteral("Armenian"), QStringLiteral("🇦🇲"), std::nullopt, std::nullopt},
        {QStringLiteral("as"), QStringLiteral("Assamese"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("az"), QStringLiteral("Azerbaijani"), QStringLiteral("🇦🇿"), std::nullopt,
         std::nullopt},
        {QStringLiteral("ba"), QStringLiteral("Bashkir"), QStringLiteral("🇷🇺"), std::nullopt, std::nullopt},
        {QStringLiteral("eu"), QStringLiteral("Basque"), QStringLiteral("🇪🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("be"), QStringLiteral("Belarusian"), QStringLiteral("🇧🇾"), std::nullopt,
         std::nullopt},
        {QStringLiteral("bn"), QStringLiteral("Bengali"), QStringLiteral("🇧🇩"), std::nullopt, std::nullopt},
        {QStringLiteral("bs"), QStringLiteral("Bosnian"), QStringLiteral("🇧🇦"), std::nullopt, std::nullopt},
        {QStringLiteral("br"), QStringLiteral("Breton"), QStringLiteral("🇫🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("bg"), QStringLiteral("Bulgarian"), QStringLiteral("🇧🇬"), std::nullopt, std::nullopt},
        {QStringLiteral("ca"), QStringLiteral("Catalan"), QStringLiteral("🇪🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("hr"), QStringLiteral("Croatian"), QStringLiteral("🇭🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("cs"), QStringLiteral("Czech"), QStringLiteral("🇨🇿"), std::nullopt, std::nullopt},
        {QStringLiteral("da"), QStringLiteral("Danish"), QStringLiteral("🇩🇰"), std::nullopt, std::nullopt},
        {QStringLiteral("nl"), QStringLiteral("Dutch"), QStringLiteral("🇳🇱"), std::nullopt, std::nullopt},
        {QStringLiteral("et"), QStringLiteral("Estonian"), QStringLiteral("🇪🇪"), std::nullopt, std::nullopt},
        {QStringLiteral("fo"), QStringLiteral("Faroese"), QStringLiteral("🇫🇴"), std::nullopt, std::nullopt},
        {QStringLiteral("fi"), QStringLiteral("Finnish"), QStringLiteral("🇫🇮"), std::nullopt, std::nullopt},
        {QStringLiteral("fr"), QStringLiteral("French (Canadian)"), QStringLiteral("🇨🇦"),
         QStringLiteral("Utiliser le français canadien."), std::nullopt},
        {QStringLiteral("fr"), QStringLiteral("French (France)"), QStringLiteral("🇫🇷"), std::nullopt,
         std::nullopt},
        {QStringLiteral("gl"), QStringLiteral("Galician"), QStringLiteral("🇪🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("ka"), QStringLiteral("Georgian"), QStringLiteral("🇬🇪"), std::nullopt, std::nullopt},
        {QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("🇩🇪"), std::nullopt, std::nullopt},
        {QStringLiteral("el"), QStringLiteral("Greek"), QStringLiteral("🇬🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("gu"), QStringLiteral("Gujarati"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("ht"), QStringLiteral("Haitian Creole"), QStringLiteral("🇭🇹"), std::nullopt,
         std::nullopt},
        {QStringLiteral("ha"), QStringLiteral("Hausa"), QStringLiteral("🇳🇬"), std::nullopt, std::nullopt},
        {QStringLiteral("haw"), QStringLiteral("Hawaiian"), QStringLiteral("🇺🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("he"), QStringLiteral("Hebrew"), QStringLiteral("🇮🇱"), std::nullopt, std::nullopt},
        {QStringLiteral("hi"), QStringLiteral("Hindi"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("hu"), QStringLiteral("Hungarian"), QStringLiteral("🇭🇺"), std::nullopt, std::nullopt},
        {QStringLiteral("is"), QStringLiteral("Icelandic"), QStringLiteral("🇮🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("id"), QStringLiteral("Indonesian"), QStringLiteral("🇮🇩"), std::nullopt,
         std::nullopt},
        {QStringLiteral("it"), QStringLiteral("Italian"), QStringLiteral("🇮🇹"), std::nullopt, std::nullopt},
        {QStringLiteral("ja"), QStringLiteral("Japanese"), QStringLiteral("🇯🇵"), std::nullopt, std::nullopt},
        {QStringLiteral("jw"), QStringLiteral("Javanese"), QStringLiteral("🇮🇩"), std::nullopt, std::nullopt},
        {QStringLiteral("kn"), QStringLiteral("Kannada"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("kk"), QStringLiteral("Kazakh"), QStringLiteral("🇰🇿"), std::nullopt, std::nullopt},
        {QStringLiteral("km"), QStringLiteral("Khmer"), QStringLiteral("🇰🇭"), std::nullopt, std::nullopt},
        {QStringLiteral("ko"), QStringLiteral("Korean"), QStringLiteral("🇰🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("lo"), QStringLiteral("Lao"), QStringLiteral("🇱🇦"), std::nullopt, std::nullopt},
        {QStringLiteral("la"), QStringLiteral("Latin"), QStringLiteral("🏛"), std::nullopt, std::nullopt},
        {QStringLiteral("lv"), QStringLiteral("Latvian"), QStringLiteral("🇱🇻"), std::nullopt, std::nullopt},
        {QStringLiteral("ln"), QStringLiteral("Lingala"), QStringLiteral("🇨🇩"), std::nullopt, std::nullopt},
        {QStringLiteral("lt"), QStringLiteral("Lithuanian"), QStringLiteral("🇱🇹"), std::nullopt,
         std::nullopt},
        {QStringLiteral("lb"), QStringLiteral("Luxembourgish"), QStringLiteral("🇱🇺"), std::nullopt,
         std::nullopt},
        {QStringLiteral("mk"), QStringLiteral("Macedonian"), QStringLiteral("🇲🇰"), std::nullopt,
         std::nullopt},
        {QStringLiteral("mg"), QStringLiteral("Malagasy"), QStringLiteral("🇲🇬"), std::nullopt, std::nullopt},
        {QStringLiteral("ms"), QStringLiteral("Malay"), QStringLiteral("🇲🇾"), std::nullopt, std::nullopt},
        {QStringLiteral("ml"), QStringLiteral("Malayalam"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("mt"), QStringLiteral("Maltese"), QStringLiteral("🇲🇹"), std::nullopt, std::nullopt},
        {QStringLiteral("mi"), QStringLiteral("Maori"), QStringLiteral("🇳🇿"), std::nullopt, std::nullopt},
        {QStringLiteral("mr"), QStringLiteral("Marathi"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("mn"), QStringLiteral("Mongolian"), QStringLiteral("🇲🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("my"), QStringLiteral("Myanmar"), QStringLiteral("🇲🇲"), std::nullopt, std::nullopt},
        {QStringLiteral("ne"), QStringLiteral("Nepali"), QStringLiteral("🇳🇵"), std::nullopt, std::nullopt},
        {QStringLiteral("no"), QStringLiteral("Norwegian"), QStringLiteral("🇳🇴"), std::nullopt, std::nullopt},
        {QStringLiteral("nn"), QStringLiteral("Nynorsk"), QStringLiteral("🇳🇴"), std::nullopt, std::nullopt},
        {QStringLiteral("oc"), QStringLiteral("Occitan"), QStringLiteral("🇫🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("ps"), QStringLiteral("Pashto"), QStringLiteral("🇦🇫"), std::nullopt, std::nullopt},
        {QStringLiteral("fa"), QStringLiteral("Persian"), QStringLiteral("🇮🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("pl"), QStringLiteral("Polish"), QStringLiteral("🇵🇱"), std::nullopt, std::nullopt},
        {QStringLiteral("pt"), QStringLiteral("Portuguese (Brazil)"), QStringLiteral("🇧🇷"), std::nullopt,
         std::nullopt},
        {QStringLiteral("pt"), QStringLiteral("Portuguese (Portugal)"), QStringLiteral("🇵🇹"),
         QStringLiteral("Usar português europeu."), std::nullopt},
        {QStringLiteral("pa"), QStringLiteral("Punjabi"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("ro"), QStringLiteral("Romanian"), QStringLiteral("🇷🇴"), std::nullopt, std::nullopt},
        {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("🇷🇺"), std::nullopt, std::nullopt},
        {QStringLiteral("sa"), QStringLiteral("Sanskrit"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("sr"), QStringLiteral("Serbian"), QStringLiteral("🇷🇸"), std::nullopt, std::nullopt},
        {QStringLiteral("sn"), QStringLiteral("Shona"), QStringLiteral("🇿🇼"), std::nullopt, std::nullopt},
        {QStringLiteral("sd"), QStringLiteral("Sindhi"), QStringLiteral("🇵🇰"), std::nullopt, std::nullopt},
        {QStringLiteral("si"), QStringLiteral("Sinhala"), QStringLiteral("🇱🇰"), std::nullopt, std::nullopt},
        {QStringLiteral("sk"), QStringLiteral("Slovak"), QStringLiteral("🇸🇰"), std::nullopt, std::nullopt},
        {QStringLiteral("sl"), QStringLiteral("Slovenian"), QStringLiteral("🇸🇮"), std::nullopt, std::nullopt},
        {QStringLiteral("so"), QStringLiteral("Somali"), QStringLiteral("🇸🇴"), std::nullopt, std::nullopt},
        {QStringLiteral("es"), QStringLiteral("Spanish (Latin America)"), QStringLiteral("🇲🇽"), std::nullopt,
         std::nullopt},
        {QStringLiteral("es"), QStringLiteral("Spanish (Spain)"), QStringLiteral("🇪🇸"),
         QStringLiteral("Usar español de España."), std::nullopt},
        {QStringLiteral("su"), QStringLiteral("Sundanese"), QStringLiteral("🇮🇩"), std::nullopt, std::nullopt},
        {QStringLiteral("sw"), QStringLiteral("Swahili"), QStringLiteral("🇰🇪"), std::nullopt, std::nullopt},
        {QStringLiteral("sv"), QStringLiteral("Swedish"), QStringLiteral("🇸🇪"), std::nullopt, std::nullopt},
        {QStringLiteral("tl"), QStringLiteral("Tagalog"), QStringLiteral("🇵🇭"), std::nullopt, std::nullopt},
        {QStringLiteral("tg"), QStringLiteral("Tajik"), QStringLiteral("🇹🇯"), std::nullopt, std::nullopt},
        {QStringLiteral("ta"), QStringLiteral("Tamil"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("tt"), QStringLiteral("Tatar"), QStringLiteral("🇷🇺"), std::nullopt, std::nullopt},
        {QStringLiteral("te"), QStringLiteral("Telugu"), QStringLiteral("🇮🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("th"), QStringLiteral("Thai"), QStringLiteral("🇹🇭"), std::nullopt, std::nullopt},
        {QStringLiteral("bo"), QStringLiteral("Tibetan"), QStringLiteral("🇨🇳"), std::nullopt, std::nullopt},
        {QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("🇹🇷"), std::nullopt, std::nullopt},
        {QStringLiteral("tk"), QStringLiteral("Turkmen"), QStringLiteral("🇹🇲"), std::nullopt, std::nullopt},
        {QStringLiteral("uk"), QStringLiteral("Ukrainian"), QStringLiteral("🇺🇦"), std::nullopt, std::nullopt},
        {QStringLiteral("ur"), QStringLiteral("Urdu"), QStringLiteral("🇵🇰"), std::nullopt, std::nullopt},
        {QStringLiteral("uz"), QStringLiteral("Uzbek"), QStringLiteral("🇺🇿"), std::nullopt, std::nullopt},
        {QStringLiteral("vi"), QStringLiteral("Vietnamese"), QStringLiteral("🇻🇳"), std::nullopt,
         std::nullopt},
        {QStringLiteral("cy"), QStringLiteral("Welsh"), QStringLiteral("🏴"), std::nullopt, std::nullopt},
        {QStringLiteral("yi"), QStringLiteral("Yiddish"), QStringLiteral("🇮🇱"), std::nullopt, std::nullopt},
        {QStringLiteral("yo"), QStringLiteral("Yoruba"), QStringLiteral("🇳🇬"), std::nullopt, std::nullopt},
    };
    // The static lives until the program exits, so the returned reference stays valid.
    return catalogue;
}

// A linear scan that recomputes every storage key, prompt hash included, on each call. The first
// entry in catalogue order whose key matches wins, and a key that matches no entry gives nullopt.
std::optional<SpeechLanguage> SpeechLanguage::lookup(const QString &storageKey)
{
    for (const SpeechLanguage &language : all()) {
        if (language.storageKey() == storageKey)
            return language;
    }
    return std::nullopt;
}

// Case-insensitive substring match on the display name or the code, in catalogue order; the flag
// is not searched. For example, "EN" is lowered to "en" and returns the four English entries by
// code, plus Armenian, Bengali, French and others by name.
QList<SpeechLanguage> SpeechLanguage::search(const QString &query)
{
    // An empty query returns the whole catalogue rather than nothing.
    if (query.isEmpty())
        return all();
    // The query is lowered once; each name and code is lowered again for every entry on every
    // call.
    const QString needle = query.toLower();
    QList<SpeechLanguage> found;
    for (const SpeechLanguage &language : all()) {
        if (language.name.toLower().contains(needle) || language.code.toLower().contains(needle))
            found.append(language);
    }
    return found;
}

// Every field goes into the hash, and each step's result is the seed for the next, so entries that
// share code, name and flag still differ through the prompt and spelling.
size_t qHash(const SpeechLanguage &language, size_t seed)
{
    // An absent optional hashes apart from any present value, the empty string included.
    const auto optionalHash = [](const std::optional<QString> &value, size_t s) {
        return value ? qHashMulti(s, true, *value) : qHash(false, s);
    };
    size_t h = qHashMulti(seed, language.code, language.name, language.flag);
    h = optionalHash(language.prompt, h);
    // The spelling is mixed in last, on top of the prompt's result.
    return optionalHash(language.spelling, h);
}
