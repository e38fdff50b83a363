// ONNX messages (ModelProto, GraphProto, NodeProto, AttributeProto,
// TensorProto, ValueInfoProto) written with the encoder in protobuf.mjs.
// Field numbers are those of onnx.proto.

import { Message } from './protobuf.mjs';

export const FLOAT = 1; // TensorProto.DataType
export const INT32 = 6;
export const INT64 = 7;

const ATTR_FLOAT = 1; // AttributeProto.AttributeType
const ATTR_INT = 2;
const ATTR_INTS = 7;

// A tensor whose values go in raw_data (little-endian, as ONNX requires).
function tensorProto(name, dims, dataType, values) {
    const t = new Message();
    for (const d of dims)
        t.int(1, d); // dims
    t.int(2, dataType); // data_type
    t.string(8, name); // name
    t.bytes(9, values); // raw_data
    return t;
}

function attributeProto(name, value) {
    const a = new Message().string(1, name);
    if (Array.isArray(value)) {
        a.int(20, ATTR_INTS);
        a.packedInts(8, value); // ints
    } else if (typeof value === 'object' && 'float' in value) {
        a.int(20, ATTR_FLOAT);
        a.float(2, value.float); // f
    } else {
        a.int(20, ATTR_INT);
        a.int(3, value); // i
    }
    return a;
}

// dims: numbers or names of symbolic dimensions.
function valueInfoProto(name, elemType, dims) {
    const shape = new Message();
    for (const d of dims) {
        const dim = new Message();
        if (typeof d === 'string')
            dim.string(2, d); // dim_param
        else
            dim.int(1, d); // dim_value
        shape.message(1, dim);
    }
    const tensorType = new Message().int(1, elemType).message(2, shape);
    const type = new Message().message(1, tensorType); // TypeProto.tensor_type
    return new Message().string(1, name).message(2, type);
}

// Collects nodes and initializers in topological order and writes the model.
export class GraphBuilder {
    constructor(name) {
        this.name = name;
        this.nodes = [];
        this.initializers = [];
        this.inputs = [];
        this.outputs = [];
        this.valueInfos = [];
        this.count = 0;
    }

    input(name, elemType, dims) {
        this.inputs.push(valueInfoProto(name, elemType, dims));
        return name;
    }

    output(name, elemType, dims) {
        this.outputs.push(valueInfoProto(name, elemType, dims));
        return name;
    }

    // Declares the type and shape of an intermediate value, as exporters
    // do where shape inference alone cannot tell a dimension.
    valueInfo(name, elemType, dims) {
        this.valueInfos.push(valueInfoProto(name, elemType, dims));
        return name;
    }

    floats(name, dims, data) {
        if (!(data instanceof Float32Array))
            data = Float32Array.from(data);
        this.initializers.push(tensorProto(name, dims, FLOAT, data));
        return name;
    }

    int64s(name, dims, data) {
        const values = BigInt64Array.from(data, (v) => BigInt(v));
        this.initializers.push(tensorProto(name, dims, INT64, values));
        return name;
    }

    // Adds a node of one output and returns that output's name.
    // attributes: { name: integer | [integers] | { float: x } }; output
    // names the output (graph outputs need a fixed name).
    node(opType, inputs, attributes = {}, { name, output, domain } = {}) {
        const nodeName = name ?? `/${opType}_${this.count++}`;
        const out = output ?? `${nodeName}_output_0`;
        const n = new Message();
        for (const i of inputs)
            n.string(1, i); // input
        n.string(2, out); // output
        n.string(3, nodeName); // name
        n.string(4, opType); // op_type
        if (domain)
            n.string(7, domain); // domain
        for (const [key, value] of Object.entries(attributes))
            n.message(5, attributeProto(key, value)); // attribute
        this.nodes.push(n);
        return out;
    }

    // ModelProto bytes; opsets maps each operator domain ('' the default
    // one) to its version.
    toModel({ irVersion, opsets, producer }) {
        const graph = new Message();
        for (const n of this.nodes)
            graph.message(1, n); // node
        graph.string(2, this.name); // name
        for (const t of this.initializers)
            graph.message(5, t); // initializer
        for (const i of this.inputs)
            graph.message(11, i); // input
        for (const o of this.outputs)
            graph.message(12, o); // output
        for (const v of this.valueInfos)
            graph.message(13, v); // value_info

        const model = new Message();
        model.int(1, irVersion); // ir_version
        model.string(2, producer); // producer_name
        model.message(7, graph); // graph
        for (const [domain, version] of Object.entries(opsets))
            model.message(8, new Message().string(1, domain).int(2, version)); // opset_import
        return model.toBuffer();
    }
}
