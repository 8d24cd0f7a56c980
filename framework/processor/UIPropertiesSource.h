#pragma once

/** Marks a processor whose editor reads user-interface properties from it. */
class UIPropertiesSource
{
public:
    virtual ~UIPropertiesSource() = default;
};
