/*
 * Checks that the keyring reached over the session bus stores a secret, returns it unchanged,
 * clears it and then finds nothing. Each synchronous libsecret call is followed by takeError, so a
 * failure shows as its message before the result is asserted. The item lives under a schema of the
 * test's own and is keyed by the process id.
 */
#include "private_environment.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// A schema of this test alone, so that nothing it stores can be mistaken for
// an item of the product.
const SecretSchema* smokeSchema() {
    // Built once, on the first call, so every call hands libsecret the same schema pointer; the
    // attribute slots after "run" stay zero from `s{}`.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.corvane.penlow.test.ServicesSmoke";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"run", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Resets the error to null, as the next call that takes `&error` needs; no error gives an empty
// string.
std::string takeError(GError*& error) {
    std::string text = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return text;
}

TEST(KeyringService, StoresReadsBackAndClearsASecretWithoutPrompt) {
    const std::string problem = penlow::test::privateServiceProblem("DBUS_SESSION_BUS_ADDRESS");
    if (!problem.empty()) {
        // Fails rather than skips, so a run outside the private services counts as failed and
        // never reaches the user's own keyring.
        FAIL() << problem;
    }
    const std::string run = std::to_string(getpid());
    // Bytes above ASCII, spaces and a newline, to show the value comes back byte for byte.
    const std::string secret = "s3cr\xC3\xA9t with spaces\nand a second line";
    GError* error = nullptr;

    const gboolean stored =
        secret_password_store_sync(smokeSchema(), SECRET_COLLECTION_DEFAULT, "penlow smoke test",
                                   secret.c_str(), nullptr, &error, "run", run.c_str(), nullptr);
    EXPECT_EQ(takeError(error), "");
    ASSERT_TRUE(stored);

    gchar* found =
        secret_password_lookup_sync(smokeSchema(), nullptr, &error, "run", run.c_str(), nullptr);
    EXPECT_EQ(takeError(error), "");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), secret);
    secret_password_free(found);

    const gboolean cleared =
        secret_password_clear_sync(smokeSchema(), nullptr, &error, "run", run.c_str(), nullptr);
    EXPECT_EQ(takeError(error), "");
    EXPECT_TRUE(cleared);

    gchar* afterClear =
        secret_password_lookup_sync(smokeSchema(), nullptr, &error, "run", run.c_str(), nullptr);
    EXPECT_EQ(takeError(error), "");
    EXPECT_EQ(afterClear, nullptr);
    secret_password_free(afterClear);
}

} // namespace
