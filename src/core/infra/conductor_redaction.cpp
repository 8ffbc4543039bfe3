/*
 * Builds every form a credential might be echoed in and scrubs those forms from text: the
 * constructor expands each secret into raw, trimmed and JSON-escaped variants and sorts them
 * longest first, then apply and reveals scan for them in that order.
 */
#include "infra/conductor_redaction.h"

#include <algorithm>

namespace penlow {

namespace {

struct Escaping {
    bool slash;
    bool asciiOnly;
    bool upperHex;
};

QString hex4(char16_t unit, bool upper) {
    QString digits = QString::number(unit, 16).rightJustified(4, u'0');
    return QStringLiteral("\\u") + (upper ? digits.toUpper() : digits);
}

QString jsonEscaped(const QString& text, Escaping how) {
    QString out;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            out += QStringLiteral("\\\"");
            continue;
        case u'\\':
            out += QStringLiteral("\\\\");
            continue;
        case u'/':
            out += how.slash ? QStringLiteral("\\/") : QStringLiteral("/");
            continue;
        case u'\b':
            out += QStringLiteral("\\b");
            continue;
        case u'\f':
            out += QStringLiteral("\\f");
            continue;
        case u'\n':
            out += QStringLiteral("\\n");
            continue;
        case u'\r':
            out += QStringLiteral("\\r");
            continue;
        case u'\t':
            out += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        if (unit < 0x20 || (how.asciiOnly && unit >= 0x80))
            out += hex4(unit, how.upperHex);
        else
            out += c;
    }
    return out;
}

} // namespace

ConductorRedaction::ConductorRedaction(const QMap<ConductorSecret, QString>& secrets) {
    QStringList forms;
    for (const QString& value : secrets) {
        // The trimmed copy catches a secret pasted with stray blanks or newlines; an empty base,
        // such as an all-blank value, adds no forms.
        for (const QString& base : {value, value.trimmed()}) {
            if (base.isEmpty())
                continue;
            forms << base;
            for (const bool slash : {false, true})
                for (const bool asciiOnly : {false, true})
                    for (const bool upperHex : {false, true})
                        forms << jsonEscaped(base, {slash, asciiOnly, upperHex});
        }
    }
    forms.removeDuplicates();
    // Longest first, so a form that contains a shorter one is replaced whole before the shorter
    // one can break it up; stable_sort keeps equal lengths in the order they were added.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    m_entries = forms;
}

QString ConductorRedaction::apply(QString text) const {
    for (const QString& entry : m_entries)
        text.replace(entry, QStringLiteral("[redacted]"));
    return text;
}

bool ConductorRedaction::reveals(const QString& text) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const QString& entry) { return text.contains(entry); });
}

} // namespace penlow
