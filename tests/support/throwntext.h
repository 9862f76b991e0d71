// The text the scientific library throws (a wide string literal), or ""
// when the call throws nothing.
#ifndef TESRAP_TESTS_SUPPORT_THROWNTEXT_H
#define TESRAP_TESTS_SUPPORT_THROWNTEXT_H

#include <functional>
#include <string>

inline std::wstring thrownText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const wchar_t *text) {
        return text;
    }
    return L"";
}

#endif
