/*
 * Tests the secret_mask functions. maskSecrets replaces tokens, whole signed URLs and the values
 * of leftover signing parameters with "[redacted]". cappedAndMasked masks first, then cuts to a
 * length and appends a truncation marker.
 */
#include "base/secret_mask.h"

#include <gtest/gtest.h>

using penlow::secret_mask::cappedAndMasked;
using penlow::secret_mask::maskSecrets;

TEST(SecretMask, MasksTokensSignedURLsAndLeftOverSignatures) {
    const struct {
        const char* name;
        QString text;
        QString masked;
    } cases[] = {
        {"token", "bad token cses_abc.DEF-1 here", "bad token [redacted] here"},
        {"signed URL in a sentence",
         "PUT https://store.example/b/k.aac?X-Amz-Algorithm=AWS4&X-Amz-Credential=AKIA%2F1&"
         "X-Amz-Signature=f00d failed",
         "PUT [redacted] failed"},
        {"signed URL as JSON escapes it",
         R"({"upload_url":"https:\/\/store.example\/k?GoogleAccessId=svc\u0026Signature=f00d"})",
         R"({"upload_url":"[redacted]"})"},
        {"parameter names in any case", "see https://s.example/k?x-goog-signature=f00d.",
         "see [redacted]"},
        {"cut-off URL, parameters left over",
         "X-Amz-Credential=AKIA/2026/s3&amp;X-Amz-Security-Token=IQo\\u0026Signature%3Df00d",
         "X-Amz-Credential=[redacted]&amp;X-Amz-Security-Token=[redacted]\\u0026Signature%3D["
         "redacted]"},
        {"a URL without a signature stays", "open https://meet.example/api/v1/meetings/m1?x=1",
         "open https://meet.example/api/v1/meetings/m1?x=1"},
        {"a word that only ends like a name stays", "MySignature=1 and Signatures=2",
         "MySignature=1 and Signatures=2"},
    };
    // A URL is redacted only if it has a signature parameter, matched in any case and also when
    // JSON-escaped. A leftover value is masked up to the next separator and its name kept; a
    // longer word ending in a name is left.
    for (const auto& c : cases)
        EXPECT_EQ(maskSecrets(c.text).toStdString(), c.masked.toStdString()) << c.name;
}

TEST(SecretMask, CapsAfterMaskingSoNoCutHidesASecretFromTheMask) {
    const QString url = "https://store.example/k?X-Amz-Signature=" + QString(5000, 'f');
    EXPECT_EQ(cappedAndMasked("PUT " + url + " failed").toStdString(), "PUT [redacted] failed");

    // Cut to 64 characters, only the a's remain; the already masked URL lies past the cut.
    const QString capped = cappedAndMasked(QString(100, 'a') + " " + url, 64);
    EXPECT_EQ(capped.toStdString(), (QString(64, 'a') + "… (truncated)").toStdString());

    // The signature runs past the part that is read at all: its start is still masked.
    const QString endless = cappedAndMasked("Signature=" + QString(100000, 'f'), 16);
    // "Signature=" takes 10 of the 16 characters and "[redac" the other 6: the mask ran before the
    // cut.
    EXPECT_EQ(endless.toStdString(), "Signature=[redac… (truncated)");
}
