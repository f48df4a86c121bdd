#include "platform/gpu/module/shader.h"

#include <algorithm>

#include "platform/gpu/module/wgsl/translate.h"

namespace platform::gpu {
namespace {

using Slot = VulkanShader::Slot;

std::vector<Slot> slots_of(const wgsl::Program& program) {
  std::vector<Slot> slots;
  for (const auto& variable : program.variables) {
    if (variable->is_resource())
      slots.push_back({variable.get(), VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE});
  }
  std::sort(slots.begin(), slots.end(),
            [](const Slot& a, const Slot& b) { return a.variable->binding < b.variable->binding; });
  VkDescriptorType next_uniform = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  for (Slot& slot : slots) {
    if (slot.variable->space == wgsl::Space::Storage) slot.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (slot.variable->space == wgsl::Space::Uniform) {
      slot.type = std::exchange(next_uniform, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    }
  }
  return slots;
}

void add_driver_words(VulkanShader& shader) {
  const auto& functions = shader.program.functions;
  const auto computes = [](const auto& function) {
    return function->stage == wgsl::Stage::Compute;
  };
  if (std::none_of(functions.begin(), functions.end(), computes)) return;

  const std::uint32_t binding =
      shader.slots.empty() ? 0 : shader.slots.back().variable->binding + 1;
  shader.program.variables.push_back(std::make_unique<wgsl::Variable>(
      wgsl::Variable{.name = "driver",
                     .type = wgsl::Type::array(wgsl::Type::plain(wgsl::Scalar::U32), 2),
                     .space = wgsl::Space::Storage,
                     .binding = binding}));
  shader.driver_words = shader.program.variables.back().get();
  shader.slots.push_back({shader.driver_words, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER});
}

Result<> check_limits(const Context& context, const std::vector<Slot>& slots) {
  std::uint32_t storage_buffers = 0;
  for (const auto& [variable, type] : slots) {
    storage_buffers += variable->space == wgsl::Space::Storage;
    const std::size_t bytes = wgsl::size_of(variable->type);
    if (variable->space == wgsl::Space::Uniform && bytes > context.limits.maxUniformBufferRange) {
      return base::fail("the uniform block `{}` takes {} bytes, and `{}` allows {}", variable->name,
                        bytes, context.info.name, context.limits.maxUniformBufferRange);
    }
  }
  if (storage_buffers > context.info.max_storage_bindings) {
    return base::fail("the shader binds {} storage buffers, and `{}` allows {}", storage_buffers,
                      context.info.name, context.info.max_storage_bindings);
  }
  return {};
}

}  // namespace

Result<ShaderRef> VulkanShader::create(const Context& context, std::string_view source) {
  constexpr std::string_view action = "lay out a shader's bindings";
  auto shader = std::make_shared<VulkanShader>();
  shader->program = TRY(wgsl::analyze(source));
  shader->slots = slots_of(shader->program);
  TRY(check_limits(context, shader->slots));
  if (context.is_mesa_software) add_driver_words(*shader);

  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& [variable, type] : shader->slots) {
    // Writing from the other stages is a feature that the device was not asked for.
    VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT;
    if (!variable->writable) stages |= VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    bindings.push_back({variable->binding, type, 1, stages});
  }
  shader->set_layout =
      TRY(context.create(vkCreateDescriptorSetLayout, vkDestroyDescriptorSetLayout,
                         {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                          .bindingCount = static_cast<std::uint32_t>(bindings.size()),
                          .pBindings = bindings.data()},
                         action));
  const VkDescriptorSetLayout set_layout = shader->set_layout;
  shader->layout = TRY(context.create(vkCreatePipelineLayout, vkDestroyPipelineLayout,
                                      {.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                       .setLayoutCount = 1,
                                       .pSetLayouts = &set_layout},
                                      action));
  return shader;
}

}  // namespace platform::gpu
