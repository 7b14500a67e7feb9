// The render thread's side of the render-state commands (QueuedState.cpp
// writes them).
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

// Applies queued render state to the real device. The client names a state object by a
// StateObjectRecord, which holds the description and, once the create command has run, the real
// handle. Set commands go through this function to turn the record into that handle, at the moment
// they run and not when they were queued. A null record gives a null handle, and so does a record
// whose realHandle is null. Creation must therefore come before the first use in the stream.
template <typename Desc>
const void* RealStateOf(const void* record) {
  return record != nullptr ? static_cast<const StateObjectRecord<Desc>*>(record)->realHandle : nullptr;
}

}  // namespace

// Handles one state command per call. Most cases read a value or a record and pass it on at once;
// the state object cases also go through the client's records. No case signals, so the client gets
// no word of when a state has been applied.
void RenderCommandWorker::PerformState(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdForgetCachedState: real->ForgetCachedState(); break;
    // Flags travel as int32_t, and anything but zero counts as true.
    case kCmdSetReverseWinding: real->SetReverseWinding(in_.Get<int32_t>() != 0); break;
    case kCmdSetFlipProjectionY: real->SetFlipProjectionY(in_.Get<int32_t>() != 0); break;
    case kCmdCreateBlendState: {
      auto* record = const_cast<StateObjectRecord<BlendStateDesc>*>(
          static_cast<const StateObjectRecord<BlendStateDesc>*>(in_.Get<PointerRecord>().pointer));
      // The device reads the description in place, and its answer goes back into the same record.
      // The client's record must therefore stay alive at least until this command has run. Unlike
      // the set commands, creation does not accept a null record.
      record->realHandle = real->CreateBlendState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateDepthState: {
      auto* record = const_cast<StateObjectRecord<DepthStateDesc>*>(
          static_cast<const StateObjectRecord<DepthStateDesc>*>(in_.Get<PointerRecord>().pointer));
      // Only the record's address was queued, so the description must not change between queueing
      // and this call.
      record->realHandle = real->CreateDepthState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateStencilState: {
      auto* record = const_cast<StateObjectRecord<StencilStateDesc>*>(
          static_cast<const StateObjectRecord<StencilStateDesc>*>(in_.Get<PointerRecord>().pointer));
      // The handle is stored before any later command runs, which is what lets a set command
      // follow in the stream without a wait.
      record->realHandle = real->CreateStencilState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateRasterState: {
      auto* record = const_cast<StateObjectRecord<RasterStateDesc>*>(
          static_cast<const StateObjectRecord<RasterStateDesc>*>(in_.Get<PointerRecord>().pointer));
      // The Desc type must be the one the client built the record with, since the stream carries
      // only an untyped pointer.
      record->realHandle = real->CreateRasterState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdSetBlendState: {
      const BlendSetRecord r = in_.Get<BlendSetRecord>();
      // The alpha reference is not part of the state object; it travels with each set, so one
      // blend state serves several reference values.
      real->SetBlendState(static_cast<BlendStateHandle>(RealStateOf<BlendStateDesc>(r.record)), r.alphaReference);
      break;
    }
    case kCmdSetDepthState:
      // The command carries the client's record, not a device handle, so it has to be translated
      // here.
      real->SetDepthState(static_cast<DepthStateHandle>(RealStateOf<DepthStateDesc>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdSetStencilState: {
      const StencilSetRecord r = in_.Get<StencilSetRecord>();
      // As with the alpha reference, the stencil reference comes with the set command and not from
      // the record.
      real->SetStencilState(static_cast<StencilStateHandle>(RealStateOf<StencilStateDesc>(r.record)), r.reference);
      break;
    }
    case kCmdSetRasterState:
      real->SetRasterState(
          static_cast<RasterStateHandle>(RealStateOf<RasterStateDesc>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdSetLineFillMode: real->SetLineFillMode(in_.Get<int32_t>() != 0); break;
    // The matrix is handed over straight from the read, without a named copy, so the device has to
    // take its values during the call.
    case kCmdSetWorldMatrix: real->SetWorldMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetViewMatrix: real->SetViewMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetProjectionMatrix: real->SetProjectionMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetNormalizationMode: {
      const NormalizationRecord r = in_.Get<NormalizationRecord>();
      real->SetNormalizationMode(r.mode, r.mirrored != 0);
      break;
    }
    case kCmdSetLightingState: {
      const LightingRecord r = in_.Get<LightingRecord>();
      // The two switches arrive as integers and become bools here; the colour material mode goes
      // on as it is.
      real->SetLightingState(r.lighting != 0, r.separateSpecular != 0, r.colorMaterialMode);
      break;
    }
    case kCmdSetMaterial: {
      const MaterialRecord r = in_.Get<MaterialRecord>();
      real->SetMaterial(r.ambient, r.diffuse, r.specular, r.emissive, r.shininess);
      break;
    }
    case kCmdSetColor: real->SetColor(in_.Get<Vector4Record>().v); break;
    case kCmdSetViewport: {
      const RectRecord r = in_.Get<RectRecord>();
      real->SetViewport(r.x, r.y, r.width, r.height);
      break;
    }
    case kCmdSetScissorRect: {
      const RectRecord r = in_.Get<RectRecord>();
      real->SetScissorRect(r.x, r.y, r.width, r.height);
      break;
    }
    case kCmdDisableScissor: real->DisableScissor(); break;
    case kCmdTurnOffLightsFrom: real->TurnOffLightsFrom(in_.Get<int32_t>()); break;
    case kCmdSetLight: {
      const LightRecord r = in_.Get<LightRecord>();
      // With hasLight zero the device gets null for this index, and the light in the record is
      // ignored. Otherwise it gets a pointer to the local copy, which is gone after the call.
      real->SetLight(r.index, r.hasLight != 0 ? &r.light : nullptr);
      break;
    }
    case kCmdSetAmbientLight: real->SetAmbientLight(in_.Get<Vector4Record>().v); break;
    case kCmdConfigureFog: {
      // Copied to a local because the device takes a pointer; the copy lasts only for this case.
      const FogDesc fog = in_.Get<FogDesc>();
      real->ConfigureFog(&fog);
      break;
    }
    case kCmdTurnOffFog: real->TurnOffFog(); break;
    case kCmdSetFramebufferSrgbConversion: real->SetFramebufferSrgbConversion(in_.Get<int32_t>() != 0); break;
    // Read as a bare float, not as a record, so the writer must have put exactly a float here.
    case kCmdSetInverseUniformScale: real->SetInverseUniformScale(in_.Get<float>()); break;
    case kCmdResetCameraState: real->ResetCameraState(); break;
    // An unknown id is skipped without reading, so any payload it had would still be in the
    // reader.
    default: break;
  }
}

}  // namespace orrery
