// Texts of the mesh subsystem: the field and type names that stored meshes,
// compressed meshes and compressed rotation curves carry in field layouts,
// the message names, and the wording of the reports. Writers, the field
// layout, the named reader, the content tool and tests all take them from
// here. Changing a stored name changes the file format.
#pragma once

namespace orrery {

// --- Stored type names ---
inline constexpr const char* kSubMeshTypeName = "SubMeshRange";
// The record holds four influences, so its fields are the entries of kBoneWeightFields and
// kBoneIndexFields; a different influence count would change both arrays and this name together.
inline constexpr const char* kBoneInfluenceTypeName = "BoneWeights4";
inline constexpr const char* kVertexBlockTypeName = "VertexBlock";
inline constexpr const char* kChannelDescTypeName = "VertexChannelSlot";
inline constexpr const char* kStreamDescTypeName = "VertexStreamSlot";
// This names the type of the record, while kMeshCompressedField names the mesh field that holds
// it. The two texts are independent, so renaming one does not carry over to the other.
inline constexpr const char* kCompressedMeshTypeName = "PackedMeshData";
inline constexpr const char* kPackedFloatVectorTypeName = "PackedFloats";
inline constexpr const char* kPackedIntVectorTypeName = "PackedInts";
inline constexpr const char* kPackedQuatVectorTypeName = "PackedRotations";
inline constexpr const char* kCompressedRotationCurveTypeName = "PackedRotationCurve";
inline constexpr const char* kTangentFrameTypeName = "TangentFrame";
inline constexpr const char* kLegacySubMeshIndicesTypeName = "LegacyIndexLists";

// --- Mesh fields (in stored order) ---
inline constexpr const char* kMeshSubMeshesField = "subMeshes";
inline constexpr const char* kMeshCompressionLevelField = "compressionLevel";
inline constexpr const char* kMeshVertexFormatModeField = "vertexFormatMode";
inline constexpr const char* kMeshReadableField = "isReadable";
inline constexpr const char* kMeshKeepVerticesField = "keepVertices";
inline constexpr const char* kMeshKeepIndicesField = "keepIndices";
inline constexpr const char* kMeshIndexBufferField = "indexBuffer";
inline constexpr const char* kMeshSkinField = "skin";
inline constexpr const char* kMeshBindPosesField = "bindPoses";
inline constexpr const char* kMeshVertexDataField = "vertexData";
inline constexpr const char* kMeshCompressedField = "packedData";
// The text "localBounds" also appears as kSubMeshBoundsField and kSkinnedLocalBoundsField. Each
// constant names a field of a different record, so a rename of one must leave the other two alone.
inline constexpr const char* kMeshLocalBoundsField = "localBounds";
inline constexpr const char* kMeshCollisionCookFlagsField = "collisionCookFlags";

// Fields of files written before the vertex block existed (stored versions
// 5 and lower), of version 1 and of versions 1 and 2.
inline constexpr const char* kLegacyPositionsField = "positions";
inline constexpr const char* kLegacyUv0Field = "uv0";
inline constexpr const char* kLegacyUv1Field = "uv1";
inline constexpr const char* kLegacyTangentsField = "tangents";
inline constexpr const char* kLegacyNormalsField = "normals";
inline constexpr const char* kLegacyColorsField = "colors";
inline constexpr const char* kLegacyIndexListsField = "indexLists";
// The text equals kPackedTrianglesField, just as the old normals, tangents and colors share theirs
// with the compressed record. The constants still belong to different layouts and must not be
// swapped for one another.
inline constexpr const char* kLegacyTriangleListField = "triangles";
inline constexpr const char* kLegacyStripListField = "strip";
inline constexpr const char* kLegacyUnusedField = "unused";
inline constexpr const char* kLegacyTangentFramesField = "tangentFrames";
inline constexpr const char* kLegacyStripFlagField = "isStrip";

// --- Sub-mesh record fields ---
inline constexpr const char* kSubMeshFirstByteField = "firstByte";
// Counts indices, whereas the field before it counts bytes. With 16-bit indices a sub-mesh that
// starts at index 30 stores 60 as its first byte, and 12 indices from there take up 24 bytes.
inline constexpr const char* kSubMeshIndexCountField = "indexCount";
inline constexpr const char* kSubMeshTopologyField = "topology";
// Together with the vertex count this gives the span of vertices the sub-mesh draws from. Batching
// hands both numbers to the device beside the index range, so they have to cover every index of
// the sub-mesh.
inline constexpr const char* kSubMeshFirstVertexField = "firstVertex";
inline constexpr const char* kSubMeshVertexCountField = "vertexCount";
inline constexpr const char* kSubMeshBoundsField = "localBounds";
inline constexpr const char* kBoxCenterField = "center";
// Measured from the center to a face, so it is half the size of the box: a box reaching from 1 to
// 5 along an axis has center 3 and extent 2.
inline constexpr const char* kBoxExtentField = "extent";

// --- Bone influence fields ---
inline constexpr const char* kBoneWeightFields[4] = {"weight0", "weight1", "weight2", "weight3"};
// Entry i pairs with entry i of kBoneWeightFields: weight2 is the influence of the bone in
// boneIndex2. Reordering one array without the other would attach weights to the wrong bones.
inline constexpr const char* kBoneIndexFields[4] = {"boneIndex0", "boneIndex1", "boneIndex2", "boneIndex3"};

// --- Matrix elements, row by row (row r, column c: "m" r c) ---
inline constexpr const char* kMatrixElementFields[16] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                                         "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};

// --- Vertex block fields ---
inline constexpr const char* kVertexChannelMaskField = "channelMask";
inline constexpr const char* kVertexCountField = "vertexCount";
inline constexpr const char* kVertexChannelsField = "channels";
inline constexpr const char* kVertexStreamsField = "streams";
inline constexpr const char* kVertexBytesField = "bytes";
inline constexpr const char* kChannelStreamField = "stream";
inline constexpr const char* kChannelOffsetField = "offset";
inline constexpr const char* kChannelFormatField = "format";
inline constexpr const char* kChannelDimensionField = "dimension";
// Same text as kVertexChannelMaskField, but this one belongs to a single stream and the other to
// the whole vertex block.
inline constexpr const char* kStreamChannelMaskField = "channelMask";
// Same text as kChannelOffsetField; the enclosing record, channel or stream, tells the two apart,
// so a reader has to know which record it is in.
inline constexpr const char* kStreamOffsetField = "offset";
inline constexpr const char* kStreamStrideField = "stride";
inline constexpr const char* kStreamFlagsField = "flags";
inline constexpr const char* kStreamReservedField = "reserved";

// --- Packed vector fields ---
inline constexpr const char* kPackedCountField = "count";
inline constexpr const char* kPackedRangeField = "range";
inline constexpr const char* kPackedStartField = "start";
inline constexpr const char* kPackedDataField = "data";
inline constexpr const char* kPackedBitSizeField = "bitSize";

// --- Compressed mesh fields (in stored order) ---
inline constexpr const char* kPackedVerticesField = "vertices";
// The compressed record has a single field for texture coordinates, shared by both sets;
// kUv1WithoutUv0Text reports the combination it cannot hold.
inline constexpr const char* kPackedUvField = "uv";
inline constexpr const char* kPackedBindPosesField = "bindPoses";
inline constexpr const char* kPackedNormalsField = "normals";
inline constexpr const char* kPackedTangentsField = "tangents";
inline constexpr const char* kPackedWeightsField = "weights";
inline constexpr const char* kPackedNormalSignsField = "normalSigns";
inline constexpr const char* kPackedTangentSignsField = "tangentSigns";
inline constexpr const char* kPackedBoneIndicesField = "boneIndices";
inline constexpr const char* kPackedTrianglesField = "triangles";
inline constexpr const char* kPackedColorsField = "colors";

// --- Compressed rotation curve fields (in stored order) ---
inline constexpr const char* kRotationCurvePathField = "path";
inline constexpr const char* kRotationCurveTimesField = "times";
inline constexpr const char* kRotationCurveValuesField = "values";
inline constexpr const char* kRotationCurveSlopesField = "slopes";
inline constexpr const char* kRotationCurvePreWrapField = "preWrapMode";
inline constexpr const char* kRotationCurvePostWrapField = "postWrapMode";

// --- Messages sent to a mesh's users ---
inline constexpr const char* kMeshChangedMessageName = "MeshChanged";
// Kept apart from the message for changed data so that a change of bounds alone does not make a
// mesh renderer bake its scaled copy again.
inline constexpr const char* kMeshBoundsChangedMessageName = "MeshBoundsChanged";
inline constexpr const char* kMeshDestroyedMessageName = "MeshDestroyed";

// The name of a per-component copy: the source mesh's name and this suffix.
inline constexpr const char* kMeshCopyNameSuffix = " (own copy)";

// --- Reports ---
inline constexpr const char* kUnsupportedConversionText = "Mesh vertex channel %d cannot be converted from format %d to format %d";
// Takes the mesh name, then the unsigned vertex count. With at most 65535 vertices the highest
// index in use is 65534, so the index value 65535 never refers to a vertex.
inline constexpr const char* kVertexCountTooLargeText = "Mesh '%s': %u vertices are more than 16-bit indices can address (at most 65535)";
// For shrinking a mesh that already has indices: going from 100 vertices to 50 while index 60 is
// in use would leave that index pointing past the end.
inline constexpr const char* kIndicesOutOfNewRangeText = "Mesh '%s': the new vertex count %u is too small for the indices in use";
// Takes four arguments: mesh name, channel name, array length, vertex count. The channel name is
// meant to come from kChannelReportNames, which keeps the wording the same for every channel.
inline constexpr const char* kChannelLengthText = "Mesh '%s': the %s array has %u elements but the mesh has %u vertices; they must match";
inline constexpr const char* kNullIndicesText = "Mesh '%s': an index array with a count must not be null";
// The sub-mesh is printed signed, so a requested -1 shows as -1, while the count is unsigned.
// Arguments that change type must change the conversion with them.
inline constexpr const char* kSubMeshOutOfRangeText = "Mesh '%s': sub-mesh %d is out of range (the mesh has %u)";
inline constexpr const char* kSubMeshIndicesOutOfRangeText = "Mesh '%s': cannot read the indices of sub-mesh %d (the mesh has %u)";
// Seven indices, for example, make two triangles and leave one index over, which no triangle can
// use.
inline constexpr const char* kTriangleCountText = "Mesh '%s': a triangle list needs a multiple of three indices, not %u";
// Takes the offending index before the vertex count. Indices start at 0, so with 100 vertices 99
// is the last valid one and 100 is already reported.
inline constexpr const char* kIndexOutOfBoundsText = "Mesh '%s': index %u references a vertex beyond the %u vertices";
// The two cases are named separately because a NaN fails every ordered comparison: a test for
// "below zero" alone would let it through.
inline constexpr const char* kSkinWeightText = "Mesh '%s': a bone weight of vertex %u is negative or not a number";
inline constexpr const char* kSkinLengthText = "Mesh '%s': the skin has %u entries but the mesh has %u vertices; they must match";
inline constexpr const char* kUv1WithoutUv0Text = "Mesh '%s': the second texture coordinates cannot be compressed without the first";
inline constexpr const char* kNotPlayingCopyText = "Mesh '%s': a per-component copy is being made while the content is not playing";
// The second argument is the reason as finished text, so whatever is passed there has to read well
// after the colon.
inline constexpr const char* kMeshRefusedText = "Mesh '%s' is refused: %s";
inline constexpr const char* kDrawProceduralInstancingText = "Drawing several instances needs a device with instancing";
inline constexpr const char* kDrawIndirectSupportText = "Indirect drawing needs a device with instancing and indirect draws";
inline constexpr const char* kDrawIndirectNoBufferText = "Indirect drawing needs an argument buffer";
// Differs from the text above: here an argument buffer was given, but it has nothing on the device
// to draw from.
inline constexpr const char* kDrawIndirectNoHandleText = "The argument buffer of an indirect draw has no device buffer";
// The limit is written into the text instead of being passed in, so a change of the stack's
// capacity has to be made here as well.
inline constexpr const char* kMatrixStackFullText = "The matrix stack is full: at most 15 matrices can be saved";
inline constexpr const char* kMatrixStackEmptyText = "The matrix stack has nothing to restore";

// Names of the vertex channels in reports (uv0 and uv1 have their own; both
// colour setters share one).
inline constexpr const char* kChannelReportNames[6] = {"vertices", "normals", "colors", "uv", "uv2", "tangents"};

// --- Mesh holder, renderer and combining ---
// The holder's mesh field was stored under this name before.
inline constexpr const char* kMeshHolderFormerMeshField = "meshReference";
inline constexpr const char* kCombineTargetNotReadableText = "Mesh combining: the target mesh '%s' is not readable";
inline constexpr const char* kCombineNullMeshText = "Mesh combining: instance %d has no mesh and is skipped";
// The sub-mesh number comes before the mesh name, the reverse of kSubMeshOutOfRangeText. Swapping
// the two arguments would make the formatter read an integer as a string pointer.
inline constexpr const char* kCombineSubMeshRangeText =
    "Mesh combining: sub-mesh %d is out of range for mesh '%s'; the instance adds nothing";
inline constexpr const char* kCombineSourceNotReadableText = "Mesh combining: mesh '%s' is not readable; nothing is combined";
// The count is the sum over the instances, not the size of one mesh: 40,000 and 30,000 vertices
// each fit alone, but their 70,000 together do not.
inline constexpr const char* kCombineTooManyVerticesText =
    "Mesh combining: %u vertices do not fit the 16-bit indices of one mesh (at most 65535); nothing is combined";

// Skinned renderer: stored field names and messages.
inline constexpr const char* kSkinnedQualityField = "bonesPerVertex";
inline constexpr const char* kSkinnedBoundsFromPoseField = "boundsFollowPose";
inline constexpr const char* kSkinnedMeshField = "mesh";
inline constexpr const char* kSkinnedBonesField = "bones";
inline constexpr const char* kSkinnedRootBoneField = "rootBone";
inline constexpr const char* kSkinnedLocalBoundsField = "localBounds";
inline constexpr const char* kSkinnedRecomputeBoundsField = "computeBoundsFromBones";
inline constexpr const char* kSkinnedFormerMeshField = "skinnedMesh";
inline constexpr const char* kSkinnedFormerQualityField = "influenceCount";
// Takes the name, the bone count, the bind pose count and a bone index used by the skin. With 20
// bones the valid indices are 0 to 19, so 20 bind poses and a skin that uses bone 20 are still a
// mismatch.
inline constexpr const char* kSkinnedBonesMismatchText =
    "Skinned mesh '%s' is not drawn: it has %d bones and %u bind poses, and its skin uses bone %d; each bind pose needs one bone and every bone index must be below the bone count";
// The channels are printed as a hexadecimal mask, one bit for each channel, so several unexpected
// channels show up in a single report.
inline constexpr const char* kSkinnedChannelsText =
    "Skinned mesh '%s': its first vertex stream holds channels 0x%x besides position, normal and tangent; they are not skinned";
inline constexpr const char* kSkinnedNoSkinText = "Skinned renderer: mesh '%s' has no skin to draw with";
inline constexpr const char* kSkinnedBakeIntoSourceText =
    "Skinned renderer: cannot bake mesh '%s' into itself; give it another mesh";

// Line renderer messages.
inline constexpr const char* kLineNegativeCountText = "Line renderer: the point count must not be negative";
// The second number is the limit, passed in by the caller, so unlike the matrix stack's text this
// one follows a changed limit by itself.
inline constexpr const char* kLineTooManyPointsText = "Line renderer: %d points are more than a line draws (at most %d)";
// For a line of 4 points the valid indices are 0 to 3; a negative index is printed with its sign.
inline constexpr const char* kLinePointIndexText = "Line renderer: point index %d is out of bounds (the line has %d)";

}  // namespace orrery
