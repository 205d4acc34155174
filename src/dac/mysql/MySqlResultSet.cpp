#include "dac/mysql/MySqlResultSet.h"

#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlNet.h"
#include "dac/mysql/MySqlSession.h"

#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace rivalon {

namespace {

// A length-encoded string of a column definition; a NULL item gives an empty one.
std::string LengthString(TMySqlReader& c) {
    const std::optional<std::string_view> s = c.ReadLenString();
    return s ? std::string(*s) : std::string();
}

// A length-encoded item (never NULL) whose bytes are read by a reader of their own.
TMySqlReader Item(TMySqlReader& c) {
    const std::uint64_t n = c.ReadCount();
    if (n > c.Remaining()) RaiseMalformedPacket();
    return TMySqlReader(c.ReadView(static_cast<std::size_t>(n)));
}

} // namespace

bool IsNumField(std::uint8_t myType, std::uint32_t length) noexcept {
    if (myType <= MYSQL_TYPE_INT24)
        return myType != MYSQL_TYPE_TIMESTAMP || length == 14 || length == 8;
    return myType == MYSQL_TYPE_YEAR;
}

TMySqlFieldInfo MySqlFieldInfo(const std::uint8_t* payload, std::size_t length, bool protocol41,
                               bool longFlag) {
    TMySqlReader c(payload, length);
    TMySqlFieldInfo f;
    if (protocol41) {
        LengthString(c); // catalog
        f.Database = LengthString(c);
        f.Table = LengthString(c);
        f.OrgTable = LengthString(c);
        f.Name = LengthString(c);
        f.OrgName = LengthString(c);
        TMySqlReader fixed = Item(c);
        f.CharsetNr = static_cast<std::int32_t>(fixed.ReadUInt16());
        f.Length = fixed.ReadUInt32();
        f.MyType = fixed.ReadByte();
        // The flags are an unsigned 16-bit field; widening keeps the high bits clear.
        f.Flags = fixed.ReadUInt16();
        f.Scale = fixed.ReadByte();
    } else {
        f.Table = LengthString(c);
        f.Name = LengthString(c);
        TMySqlReader len = Item(c);
        f.Length = static_cast<std::uint32_t>(len.ReadInt24());
        TMySqlReader type = Item(c);
        f.MyType = type.ReadByte();
        TMySqlReader flags = Item(c);
        if (longFlag) {
            f.Flags = flags.ReadUInt16();
        } else {
            f.Flags = flags.ReadByte();
        }
        f.Scale = flags.ReadByte();
        f.OrgTable = f.Table;
    }
    if (IsNumField(f.MyType, f.Length)) f.Flags |= NUM_FLAG;
    return f;
}

void FetchFields(const std::uint8_t* row, std::size_t length, TMySqlBinds* binds) {
    if (!binds) throw EMySqlException(CR_NULL_POINTER);
    if (length > 0xFFFFFFFFu) RaiseMalformedPacket();
    const std::uint8_t* p = row;
    const std::uint8_t* const end = row + length;
    // The hot loop of every result: one prefix and one bounds check per value.
    for (TMySqlBind& b : binds->Items) {
        std::uint64_t n;
        bool isNull;
        p = DecodeFieldLength(p, end, n, isNull);
        if (!p) RaiseMalformedPacket();
        if (isNull) {
            b.IsNull = true;
            b.Offset = 0;
            b.Length = 0;
            continue;
        }
        if (n > static_cast<std::uint64_t>(end - p)) RaiseMalformedPacket();
        b.IsNull = false;
        b.Offset = static_cast<std::uint32_t>(p - row);
        b.Length = static_cast<std::uint32_t>(n);
        p += n;
    }
    if (p != end) RaiseMalformedPacket();
    binds->Buffer = row;
    binds->BufferLength = length;
}

void FetchPreparedFields(const std::uint8_t* row, std::size_t length,
                         const std::vector<TMySqlFieldInfo>& fields, TMySqlBinds* binds) {
    if (!binds) throw EMySqlException(CR_NULL_POINTER);
    if (length > 0xFFFFFFFFu || binds->Items.size() > fields.size()) RaiseMalformedPacket();
    const std::size_t count = binds->Items.size();
    const std::size_t bitmapBytes = (count + 9) / 8;
    TMySqlReader c(row, length);
    c.Skip(1); // the packet header byte 0x00
    const std::uint8_t* bitmap = c.Data() + c.Position();
    c.Skip(bitmapBytes);
    for (std::size_t i = 0; i < count; ++i) {
        TMySqlBind& b = binds->Items[i];
        const std::size_t bit = i + 2;
        if (bitmap[bit / 8] & (1u << (bit % 8))) {
            b.IsNull = true;
            b.Offset = 0;
            b.Length = 0;
            continue;
        }
        std::uint64_t n;
        switch (fields[i].MyType) {
        case MYSQL_TYPE_TINY:
            n = 1;
            break;
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_YEAR:
            n = 2;
            break;
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_INT24:
            n = 4;
            break;
        case MYSQL_TYPE_DOUBLE:
        case MYSQL_TYPE_LONGLONG:
            n = 8;
            break;
        default:
            n = c.ReadCount();
            break;
        }
        if (n > c.Remaining()) RaiseMalformedPacket();
        b.IsNull = false;
        b.Offset = static_cast<std::uint32_t>(c.Position());
        b.Length = static_cast<std::uint32_t>(n);
        c.Skip(static_cast<std::size_t>(n));
    }
    if (c.Remaining() != 0) RaiseMalformedPacket();
    binds->Buffer = row;
    binds->BufferLength = length;
}

// ---- the row reader --------------------------------------------------------------------------

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, bool isPrepared)
    : ffieldCount(session->FieldCount()), ffields(std::move(TMySqlSessionGate(*session).fields())),
      fsession(session), FBinds(session->FieldCount()), FIsPrepared(isPrepared),
      FProtocol41(session->IsProtocol41()) {
    TMySqlSessionGate(*session).fields().clear();
}

TMySqlResultSet::~TMySqlResultSet() {
    if (fsession && fsession->ResultSet() == this)
        TMySqlSessionGate(*fsession).FResultSet() = nullptr;
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& binds) {
    binds = nullptr;
    if (feof || !fsession) return false;
    TMySqlNet& net = *fsession->Net();
    try {
        frowBuffer = nullptr;
        // Most rows are read where the channel received them; anything else the general way.
        std::span<const std::uint8_t> p = net.TakeBufferedRow();
        if (!p.data()) {
            net.ReceiveRow();
            p = net.GetRow();
        }
        // The end marker is at most 8 bytes; a row starting with 0xFE carries an 8-byte length.
        if (p.size() > 8 || p.empty() || p[0] != 0xFE) {
            frowBuffer = p.data();
            if (FIsPrepared)
                FetchPreparedFields(p.data(), p.size(), ffields, &FBinds);
            else
                FetchFields(p.data(), p.size(), &FBinds);
            binds = &FBinds;
            return true;
        }
        net.SetEof();
        fsession->ReadStatus();
        TMySqlSessionGate(*fsession).status() = msReady;
        feof = true;
        return false;
    } catch (const EMySqlException& e) {
        // A broken stream or an error packet ends this result; after an error packet the server
        // runs no further statement of the request, whatever the last status said.
        frowBuffer = nullptr;
        feof = true;
        if (e.IsServerError())
            TMySqlSessionGate(*fsession).serverStatus() &= ~SERVER_MORE_RESULTS_EXISTS;
        throw;
    } catch (...) {
        frowBuffer = nullptr;
        feof = true;
        throw;
    }
}

void TMySqlResultSet::ReadRow(TMySqlBinds*& binds, std::uint32_t index) {
    binds = nullptr;
    if (!fsession) throw EMySqlException(CR_NULL_POINTER);
    const std::span<const std::uint8_t> p = fsession->Net()->GetRows(static_cast<int>(index));
    if (FIsPrepared)
        FetchPreparedFields(p.data(), p.size(), ffields, &FBinds);
    else
        FetchFields(p.data(), p.size(), &FBinds);
    frowBuffer = p.data();
    binds = &FBinds;
}

void TMySqlResultSet::ClearBuffer() {
    frowBuffer = nullptr;
    FBinds.Buffer = nullptr;
    FBinds.BufferLength = 0;
    ffields.clear();
    TMySqlSession* s = fsession;
    fsession = nullptr;
    if (s) {
        if (s->ResultSet() == this) TMySqlSessionGate(*s).FResultSet() = nullptr;
        // A reader at its end (the final EOF, an error packet or a broken stream) has nothing left
        // on the wire to discard.
        if (feof) {
            if (s->Status() == msUseResult) TMySqlSessionGate(*s).status() = msReady;
        } else {
            s->FreeQuery();
        }
    }
}

} // namespace rivalon
