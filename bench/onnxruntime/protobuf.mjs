// The few protocol-buffer encodings an ONNX model needs: varints (also
// negative 64-bit ones), length-delimited fields (strings, bytes, nested
// messages, typed arrays as packed little-endian values), 32-bit floats and
// packed repeated varints.
//
// A message keeps its encoded pieces as a list and only joins them once, in
// toBuffer(), so nesting the large weight tensors copies them a single time.

const WIRE_VARINT = 0;
const WIRE_LENGTH_DELIMITED = 2;
const WIRE_FIXED32 = 5;

// The varint bytes of an integer (number or bigint). Negative values take
// ten bytes, as two's complement over 64 bits, like protobuf's int64.
export function varint(value) {
    let v = BigInt.asUintN(64, BigInt(value));
    const bytes = [];
    do {
        let byte = Number(v & 0x7fn);
        v >>= 7n;
        if (v !== 0n)
            byte |= 0x80;
        bytes.push(byte);
    } while (v !== 0n);
    return Buffer.from(bytes);
}

function tag(field, wireType) {
    if (!Number.isInteger(field) || field < 1)
        throw new RangeError(`invalid field number ${field}`);
    return varint((field << 3) | wireType);
}

export class Message {
    constructor() {
        this.parts = [];
        this.length = 0;
    }

    #push(buffer) {
        this.parts.push(buffer);
        this.length += buffer.length;
    }

    int(field, value) {
        this.#push(tag(field, WIRE_VARINT));
        this.#push(varint(value));
        return this;
    }

    float(field, value) {
        const b = Buffer.alloc(4);
        b.writeFloatLE(value);
        this.#push(tag(field, WIRE_FIXED32));
        this.#push(b);
        return this;
    }

    bytes(field, data) {
        const b = Buffer.isBuffer(data) ? data : Buffer.from(data.buffer, data.byteOffset, data.byteLength);
        this.#push(tag(field, WIRE_LENGTH_DELIMITED));
        this.#push(varint(b.length));
        this.#push(b);
        return this;
    }

    string(field, text) {
        return this.bytes(field, Buffer.from(text, 'utf8'));
    }

    message(field, child) {
        this.#push(tag(field, WIRE_LENGTH_DELIMITED));
        this.#push(varint(child.length));
        for (const part of child.parts)
            this.#push(part);
        return this;
    }

    packedInts(field, values) {
        return this.bytes(field, Buffer.concat(Array.from(values, varint)));
    }

    toBuffer() {
        return Buffer.concat(this.parts, this.length);
    }
}
