/*
 * Classifies a captured exception by rethrowing it inside a try and catching by type; anything
 * unmatched, including an HTTPFailure that needs no sign-in, yields an empty result.
 */
#include "capture/capture_session_support.h"

namespace penlow::session_support {

std::optional<HTTPFailure> signInFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPFailure& failure) {
        if (failure.needsSignIn())
            return failure;
    } catch (...) {
    }
    return std::nullopt;
}

QString descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& ours) {
        return ours.localizedDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    // Empty when the thrown object is neither an Error nor a std::exception.
    return {};
}

} // namespace penlow::session_support
