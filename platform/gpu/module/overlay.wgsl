@group(0) @binding(0) var overlay: texture_2d<f32>;

// One triangle that covers the target.
@vertex fn cover(@builtin(vertex_index) corner: u32) -> @builtin(position) vec4f {
    return vec4f(vec2f(vec2u(corner & 1, corner >> 1)) * 4 - 1, 0, 1);
}

@fragment fn fetch(@builtin(position) at: vec4f) -> @location(0) vec4f {
    return textureLoad(overlay, vec2i(at.xy), 0);
}
