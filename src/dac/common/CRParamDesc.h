#pragma once
#include "dac/common/CRObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

class TFieldDesc;

// Parameter descriptions of a command and the position records of its markers.

class TParamDesc {
public:
    TParamDesc() = default;
    TParamDesc(const TParamDesc&) = delete;
    TParamDesc& operator=(const TParamDesc&) = delete;
    virtual ~TParamDesc();

    TCRCommand* GetCommand() const { return FCommand; }
    void SetCommand(TCRCommand* command) { FCommand = command; }
    const std::u16string& GetName() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }
    uint16_t GetDataType() const { return FDataType; }
    void SetDataType(uint16_t dataType) { FDataType = dataType; }
    uint16_t GetSubDataType() const { return FSubDataType; }
    void SetSubDataType(uint16_t subDataType) { FSubDataType = subDataType; }
    TParamDirection GetParamType() const { return FParamType; }
    void SetParamType(TParamDirection paramType) { FParamType = paramType; }
    int32_t GetSize() const { return FSize; }
    void SetSize(int32_t size) { FSize = size; }
    int32_t GetPrecision() const { return FPrecision; }
    void SetPrecision(int32_t precision) { FPrecision = precision; }
    int32_t GetScale() const { return FScale; }
    void SetScale(int32_t scale) { FScale = scale; }
    // The value; NULL-ness follows it (a NULL value, or an unassigned one, is null).
    const TVariant& GetValue() const { return FData; }
    virtual void SetValue(TVariant value);
    bool GetNull() const { return FIsNull; }
    virtual void SetNull(bool isNull);
    bool GetIsBound() const { return FIsBound; }
    void SetIsBound(bool bound) { FIsBound = bound; }
    bool GetConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool convert) { FConvertEOL = convert; }
    bool GetNational() const { return FNational; }
    void SetNational(bool national) { FNational = national; }
    int32_t GetArraySize() const { return FArraySize; }
    void SetArraySize(int32_t size) { FArraySize = size; }
    // The size a string-like parameter takes when it states none (0: no minimum).
    virtual int32_t GetMinDefaultSize() const { return 0; }
    virtual void Clear();

protected:
    TCRCommand* FCommand = nullptr;
    std::u16string FName;
    uint16_t FDataType = 0; // dtUnknown
    uint16_t FSubDataType = 0;
    TParamDirection FParamType = pdUnknown;
    int32_t FSize = 0;
    int32_t FPrecision = 0;
    int32_t FScale = 0;
    TVariant FData;
    bool FIsNull = true;
    bool FIsBound = false;
    bool FConvertEOL = false;
    bool FNational = false;
    int32_t FArraySize = 1;
};

// The descriptions of a command, one per marker occurrence, in text order; owns them.
class TParamDescs {
public:
    TParamDesc* Add(std::unique_ptr<TParamDesc> param);
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    TParamDesc* operator[](std::size_t i) const { return FItems.at(i).get(); }
    // The first description of that name, compared without regard to ASCII case; nullptr if none.
    TParamDesc* FindParam(std::u16string_view name) const;

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TParamDesc>> FItems;
};

// Where one marker occurrence stands in the executed text.
struct TDAParamInfo {
    TFieldDesc* FieldDesc = nullptr; // not used by plain statements
    bool Old = false;
    std::u16string ParamName;
    TParamDirection ParamType = pdUnknown;
    TParamDesc* ParamRef = nullptr; // the description of this occurrence (owned by the command)
    int32_t StartPosition = 0;      // 1-based index of the "?" in the executed text
    int32_t EndPosition = 0;        // StartPosition + 1
};

class TDAParamsInfo {
public:
    TDAParamInfo& Add() { return FItems.emplace_back(); }
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    const TDAParamInfo& operator[](std::size_t i) const { return FItems.at(i); }
    TDAParamInfo& operator[](std::size_t i) { return FItems.at(i); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<TDAParamInfo> FItems;
};

} // namespace rivalon
