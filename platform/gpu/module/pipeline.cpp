#include "platform/gpu/module/pipeline.h"

#include "platform/gpu/module/spirv.h"

namespace platform::gpu {
namespace {

/// In the orders of `wgsl::Stage`, `Topology` and `DepthTest`.
constexpr std::pair<std::string_view, VkShaderStageFlagBits> stages[] = {
    {"compute", VK_SHADER_STAGE_COMPUTE_BIT},
    {"vertex", VK_SHADER_STAGE_VERTEX_BIT},
    {"fragment", VK_SHADER_STAGE_FRAGMENT_BIT}};
constexpr VkPrimitiveTopology topologies[] = {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                              VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                                              VK_PRIMITIVE_TOPOLOGY_LINE_LIST};
constexpr VkCompareOp depth_tests[] = {VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_LESS,
                                       VK_COMPARE_OP_LESS_OR_EQUAL};

constexpr VkPipelineColorBlendAttachmentState premultiplied_over{
    .blendEnable = VK_TRUE,
    .srcColorBlendFactor = VK_BLEND_FACTOR_ONE,
    .dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    .colorBlendOp = VK_BLEND_OP_ADD,
    .srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE,
    .dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    .alphaBlendOp = VK_BLEND_OP_ADD,
    .colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                      VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};

/// Whether the SPIR-V `words` declare `capability`. A module declares its capabilities first.
bool declares_capability(std::span<const std::uint32_t> words, std::uint32_t capability) {
  constexpr std::size_t header_words = 5;
  constexpr std::uint32_t op_capability = 17;
  for (std::size_t at = header_words;
       at + 1 < words.size() && (words[at] & 0xffff) == op_capability; at += 2) {
    if (words[at + 1] == capability) return true;
  }
  return false;
}

struct CompiledStage {
  Owned<VkShaderModule> module;
  VkPipelineShaderStageCreateInfo info;
};

Result<CompiledStage> compile(const Context& context, const ShaderRef& shader,
                              std::string_view name, wgsl::Stage stage) {
  const auto [stage_name, stage_bit] = stages[static_cast<std::size_t>(stage)];
  const wgsl::Function* entry = nullptr;
  for (const auto& function : vulkan(shader).program.functions) {
    if (function->name == name && function->stage == stage) entry = function.get();
  }
  if (!entry) return base::fail("the shader has no {} entry point `{}`", stage_name, name);

  const auto [x, y, z] = entry->workgroup_size;
  const std::uint32_t most = context.limits.maxComputeWorkGroupInvocations;
  if (1.0 * x * y * z > most) {
    return base::fail("`{}` has workgroups of {}×{}×{} invocations, and `{}` allows {}", name, x, y,
                      z, context.info.name, most);
  }

  const wgsl::Variable* driver_words =
      stage == wgsl::Stage::Compute ? vulkan(shader).driver_words : nullptr;
  const std::vector<std::uint32_t> words =
      TRY(compile_to_spirv(*entry, driver_words, context.keeps_inf_nan));
  constexpr std::uint32_t geometry_capability = 2;
  if (!context.gives_primitive_index && declares_capability(words, geometry_capability)) {
    return base::fail("`{}` reads the index of its primitive, which `{}` cannot give a fragment",
                      name, context.info.name);
  }
  CompiledStage result{TRY(context.create(vkCreateShaderModule, vkDestroyShaderModule,
                                          {.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                           .codeSize = words.size() * sizeof(words[0]),
                                           .pCode = words.data()},
                                          "load a shader"))};
  result.info = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 .stage = stage_bit,
                 .module = result.module,
                 .pName = "main"};
  return result;
}

template <class Create, class Info>
Result<PipelineRef> create_pipeline(const Context& context, const ShaderRef& shader,
                                    VkPipelineBindPoint bind_point, Create create,
                                    const Info& info) {
  VkPipeline handle = VK_NULL_HANDLE;
  TRY(check(create(context.device, VK_NULL_HANDLE, 1, &info, nullptr, &handle),
            "compile a shader"));
  auto pipeline = std::make_shared<VulkanPipeline>();
  pipeline->shader = shader;
  pipeline->bind_point = bind_point;
  pipeline->handle = {context.device, handle, vkDestroyPipeline};
  return pipeline;
}

}  // namespace

Result<PipelineRef> VulkanPipeline::compute(const Context& context, const ShaderRef& shader,
                                            std::string_view entry) {
  const CompiledStage stage = TRY(compile(context, shader, entry, wgsl::Stage::Compute));
  const VkComputePipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
                                         .stage = stage.info,
                                         .layout = vulkan(shader).layout};
  return create_pipeline(context, shader, VK_PIPELINE_BIND_POINT_COMPUTE, vkCreateComputePipelines,
                         info);
}

Result<PipelineRef> VulkanPipeline::render(const Context& context, const ShaderRef& shader,
                                           const RenderState& state, VkRenderPass pass) {
  const CompiledStage vertex =
      TRY(compile(context, shader, state.vertex_entry, wgsl::Stage::Vertex));
  const CompiledStage fragment =
      TRY(compile(context, shader, state.fragment_entry, wgsl::Stage::Fragment));
  const VkPipelineShaderStageCreateInfo both[] = {vertex.info, fragment.info};

  const VkPipelineVertexInputStateCreateInfo no_input{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  const VkPipelineInputAssemblyStateCreateInfo assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
      .topology = topologies[static_cast<std::size_t>(state.topology)]};
  const VkPipelineViewportStateCreateInfo viewport{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
      .viewportCount = 1,
      .scissorCount = 1};
  const VkPipelineRasterizationStateCreateInfo rasterization{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, .lineWidth = 1};
  const VkPipelineMultisampleStateCreateInfo one_sample{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
      .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT};
  const VkPipelineDepthStencilStateCreateInfo depth{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
      .depthTestEnable = VK_TRUE,
      .depthWriteEnable = state.writes_depth,
      .depthCompareOp = depth_tests[static_cast<std::size_t>(state.depth_test)]};
  const VkPipelineColorBlendStateCreateInfo blend{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
      .attachmentCount = 1,
      .pAttachments = &premultiplied_over};
  const VkDynamicState set_when_drawing[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  const VkPipelineDynamicStateCreateInfo dynamic{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
      .dynamicStateCount = 2,
      .pDynamicStates = set_when_drawing};

  const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                          .stageCount = 2,
                                          .pStages = both,
                                          .pVertexInputState = &no_input,
                                          .pInputAssemblyState = &assembly,
                                          .pViewportState = &viewport,
                                          .pRasterizationState = &rasterization,
                                          .pMultisampleState = &one_sample,
                                          .pDepthStencilState = &depth,
                                          .pColorBlendState = &blend,
                                          .pDynamicState = &dynamic,
                                          .layout = vulkan(shader).layout,
                                          .renderPass = pass};
  return create_pipeline(context, shader, VK_PIPELINE_BIND_POINT_GRAPHICS,
                         vkCreateGraphicsPipelines, info);
}

}  // namespace platform::gpu
