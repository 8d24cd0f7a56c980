#pragma once

#include <juce_core/juce_core.h>

#include <exception>
#include <string>

/** The error of every preset operation: a message for the user, such as "Invalid preset id". */
class PresetException : public std::exception
{
public:
    explicit PresetException (const juce::String& messageToUse)
        : message (messageToUse), utf8 (messageToUse.toStdString())
    {
    }

    const char* what() const noexcept override         { return utf8.c_str(); }
    const juce::String& getMessage() const noexcept     { return message; }

private:
    juce::String message;
    std::string utf8;
};
