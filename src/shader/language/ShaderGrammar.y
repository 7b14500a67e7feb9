/* The grammar of shader-definition texts (docs/shader-language.md). Bison
   makes a re-entrant LALR(1) parser of it at build time; the actions build
   the parse tree through ShaderParser. */

%require "3.2"
%define api.pure full
%define api.prefix {orr_shader_}
%define api.token.prefix {TOK_}
%define api.value.type {orrery::ShaderSemanticValue}
%define parse.error simple
%param {orrery::ShaderParser& parser}

%code requires {
#include "shader/language/ShaderScanner.h"
namespace orrery {
class ShaderParser;
}
}

%code {
#include <cstring>

#include "shader/language/ShaderLanguageTexts.h"
#include "shader/language/ShaderParser.h"

using orrery::ShaderParser;
namespace texts = orrery::language_texts;

namespace {

int orr_shader_lex(ORR_SHADER_STYPE* value, ShaderParser& parser) { return parser.scanner.NextShaderToken(value); }

// Bison names exhausted stacks with this text; every other report is a
// syntax error.
void orr_shader_error(ShaderParser& parser, const char* message) {
  parser.Error(std::strcmp(message, "memory exhausted") == 0 ? texts::kStackExhaustedMessage
                                                             : texts::kSyntaxErrorMessage);
}

// The scale byte is added by the rule that reads it.
uint32_t CombinerWord(uint32_t first, uint32_t operation, uint32_t last) {
  return orrery::MakeCombinerWord(0, static_cast<int32_t>(first), static_cast<int32_t>(operation),
                                  static_cast<int32_t>(last));
}

// The three-operand functions keep their middle operand in the operation
// byte with the function's mark: interpolate(a, b, t) keeps t there,
// multiply_add(a, b, c) and its kin keep b.
uint32_t FunctionWord(int32_t mark, uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t marked = static_cast<uint32_t>(mark);
  if (mark == orrery::kCombinerInterpolateMark) return CombinerWord(a, c | marked, b);
  return CombinerWord(a, b | marked, c);
}

}  // namespace

#define YYSTACK_USE_ALLOCA 0
}

/* Tokens with texts: words that are names, texts and program texts. */
%token <text> IDENTIFIER QUOTED_TEXT PROGRAM_TEXT
%token <number> NUMBER
/* Value names of the scanner's modes. */
%token <integer> COMPARE CULL_FACE COLOR_MASK_WORD BINDING_TARGET DIMENSION TEXGEN FOG_MODE COLOR_MATERIAL
%token <integer> BLEND_FACTOR BLEND_OPERATION
%token <integer> COMBINE_SOURCE COMBINE_ALPHA COMBINE_ONE_MINUS COMBINE_SCALE COMBINE_OPERATION COMBINE_FUNCTION
%token ARROW INVALID_CHARACTER

/* Keywords, in the order of ShaderKeyword (ShaderLanguageTexts.h). */
%token <text> KW_SHADER 400 KW_PARAMS 401 KW_GROUP 402 KW_ALTERNATIVE 403 KW_PASS 404 KW_REUSE_PASS 405
%token <text> KW_SCREEN_COPY 406 KW_FALLBACK 407 KW_NOTE 408 KW_QUIET_WHEN_UNSUPPORTED 409 KW_DEPENDS_ON 410
%token <text> KW_PASS_NAME 411 KW_DETAIL_LEVEL 412 KW_META 413 KW_INPUTS 414 KW_MATERIAL 415 KW_AMBIENT 416
%token <text> KW_DIFFUSE 417 KW_SPECULAR 418 KW_EMISSION 419 KW_SHININESS 420 KW_FOG 421 KW_MODE 422
%token <text> KW_COLOR 423 KW_DENSITY 424 KW_RANGE 425 KW_LIGHTING 426 KW_SEPARATE_SPECULAR 427
%token <text> KW_ALPHA_TO_COVERAGE 428 KW_DEPTH_WRITE 429 KW_COLOR_MATERIAL 430 KW_DEPTH_TEST 431
%token <text> KW_ALPHA_TEST 432 KW_CULL 433 KW_BLEND 434 KW_BLEND_OP 435 KW_COLOR_MASK 436 KW_DEPTH_OFFSET 437
%token <text> KW_STAGE 438 KW_COMBINE 439 KW_CONSTANT_COLOR 440 KW_UV_MATRIX 441 KW_TEXGEN 442
%token <text> KW_ANY_DIMENSION 443 KW_PROGRAM 444 KW_VARIANT 445 KW_TEXT 446 KW_KEYWORDS 447 KW_FLOAT 448
%token <text> KW_VECTOR 449 KW_VEC4 450 KW_MATRIX 451 KW_TEXTURE 452 KW_BUFFER 453 KW_CONSTANT_BUFFER 454
%token <text> KW_CONSTANT_BUFFER_SLOT 455 KW_ON 456 KW_OFF 457

%type <text> name name_or_text keyword optional_tag literal_text
%type <integer> attributes on_off
%type <number> number
%type <four> four_numbers
%type <scalar> scalar
%type <word> combine_expression combine_body combine_scale operand operand_primary

%start definition

%%

definition
  : KW_SHADER QUOTED_TEXT { parser.SetShaderName($2); } '{' shader_items '}'
  ;

shader_items
  : %empty
  | shader_items shader_item
  ;

shader_item
  : KW_PARAMS '{' { parser.BeginProperties(); } property_items '}' { parser.EndProperties(); }
  | alternative
  | group
  | KW_FALLBACK QUOTED_TEXT ';' { parser.SetFallback($2); }
  | KW_FALLBACK QUOTED_TEXT KW_NOTE QUOTED_TEXT ';' { parser.SetFallback($2); }
  | KW_QUIET_WHEN_UNSUPPORTED ';' { parser.SetQuiet(); }
  | KW_DEPENDS_ON QUOTED_TEXT QUOTED_TEXT ';' { parser.AddDependency($2, $3); }
  | KW_TEXT name literal_text ';' { parser.DeclareSharedText($2, $3); }
  | error
  ;

/* ---- names ---------------------------------------------------------------- */

name
  : IDENTIFIER
  | keyword
  ;

name_or_text
  : name
  | QUOTED_TEXT
  ;

keyword
  : KW_SHADER | KW_PARAMS | KW_GROUP | KW_ALTERNATIVE | KW_PASS | KW_REUSE_PASS | KW_SCREEN_COPY
  | KW_FALLBACK | KW_NOTE | KW_QUIET_WHEN_UNSUPPORTED | KW_DEPENDS_ON | KW_PASS_NAME | KW_DETAIL_LEVEL
  | KW_META | KW_INPUTS | KW_MATERIAL | KW_AMBIENT | KW_DIFFUSE | KW_SPECULAR | KW_EMISSION | KW_SHININESS
  | KW_FOG | KW_MODE | KW_COLOR | KW_DENSITY | KW_RANGE | KW_LIGHTING | KW_SEPARATE_SPECULAR
  | KW_ALPHA_TO_COVERAGE | KW_DEPTH_WRITE | KW_COLOR_MATERIAL | KW_DEPTH_TEST | KW_ALPHA_TEST | KW_CULL
  | KW_BLEND | KW_BLEND_OP | KW_COLOR_MASK | KW_DEPTH_OFFSET | KW_STAGE | KW_COMBINE | KW_CONSTANT_COLOR
  | KW_UV_MATRIX | KW_TEXGEN | KW_ANY_DIMENSION | KW_PROGRAM | KW_VARIANT | KW_TEXT | KW_KEYWORDS
  | KW_FLOAT | KW_VECTOR | KW_VEC4 | KW_MATRIX | KW_TEXTURE | KW_BUFFER | KW_CONSTANT_BUFFER
  | KW_CONSTANT_BUFFER_SLOT | KW_ON | KW_OFF
  ;

number
  : NUMBER
  ;

/* ---- properties ------------------------------------------------------------- */

property_items
  : %empty
  | property_items property_item
  ;

property_item
  : attributes name QUOTED_TEXT KW_COLOR '=' four_numbers ';'
      { parser.AddVectorProperty($1, $2, $3, orrery::kShaderPropertyColor, $6); }
  | attributes name QUOTED_TEXT KW_VECTOR '=' four_numbers ';'
      { parser.AddVectorProperty($1, $2, $3, orrery::kShaderPropertyVector, $6); }
  | attributes name QUOTED_TEXT KW_VEC4 '=' four_numbers ';'
      { parser.AddVectorProperty($1, $2, $3, orrery::kShaderPropertyVector, $6); }
  | attributes name QUOTED_TEXT KW_FLOAT '=' number ';'
      { parser.AddFloatProperty($1, $2, $3, $6); }
  | attributes name QUOTED_TEXT KW_RANGE '(' number ',' number ')' '=' number ';'
      { parser.AddRangeProperty($1, $2, $3, $6, $8, $11); }
  | attributes name QUOTED_TEXT KW_TEXTURE DIMENSION '=' QUOTED_TEXT
      { parser.BeginTextureProperty($5, $7); } texture_options ';'
      { parser.AddTextureProperty($1, $2, $3); }
  | error
  ;

attributes
  : %empty { $$ = 0; }
  | attributes '@' name { $$ = $1 | ShaderParser::AttributeFlag($3); }
  ;

four_numbers
  : '(' number ',' number ',' number ')' { $$[0] = $2; $$[1] = $4; $$[2] = $6; $$[3] = 1.0f; }
  | '(' number ',' number ',' number ',' number ')' { $$[0] = $2; $$[1] = $4; $$[2] = $6; $$[3] = $8; }
  ;

texture_options
  : %empty
  | '{' texture_option_items '}'
  ;

texture_option_items
  : %empty
  | texture_option_items texture_option
  ;

texture_option
  : KW_UV_MATRIX name_or_text ';' { parser.SetTextureMatrix($2); }
  | KW_TEXGEN TEXGEN ';' { parser.SetTexGen($2); }
  | KW_ANY_DIMENSION ';' /* the declared dimension always applies */
  | error
  ;

/* ---- groups, alternatives and passes --------------------------------------- */

group
  : KW_GROUP '{' { if (!parser.PushShaderState()) YYABORT; } group_items '}' { parser.PopShaderState(); }
  ;

group_items
  : %empty
  | group_items group_item
  ;

group_item
  : setting
  | alternative
  ;

alternative
  : KW_ALTERNATIVE '{' { if (!parser.BeginAlternative()) YYABORT; } alternative_items '}'
      { parser.EndAlternative(); }
  ;

alternative_items
  : %empty
  | alternative_items alternative_item
  ;

alternative_item
  : setting
  | pass
  | KW_REUSE_PASS QUOTED_TEXT ';' { parser.AddUsePass($2); }
  | KW_SCREEN_COPY ';' { parser.BeginScreenCopy(); parser.EndScreenCopy(); }
  | KW_SCREEN_COPY '{' { parser.BeginScreenCopy(); } screen_copy_items '}' { parser.EndScreenCopy(); }
  ;

screen_copy_items
  : %empty
  | screen_copy_items screen_copy_item
  ;

screen_copy_item
  : KW_PASS_NAME QUOTED_TEXT ';' { parser.SetScreenCopyName($2); }
  | KW_TEXTURE QUOTED_TEXT ';' { parser.SetScreenCopyTexture($2); }
  | KW_META tag_block { parser.MergeTagsIntoScreenCopy(); }
  | error
  ;

pass
  : KW_PASS '{' { if (!parser.BeginPass()) YYABORT; } pass_items '}' { if (!parser.EndPass()) YYABORT; }
  ;

pass_items
  : %empty
  | pass_items pass_item
  ;

pass_item
  : setting
  | program_block
  | texture_stage
  ;

/* ---- render settings -------------------------------------------------------- */

setting
  : KW_PASS_NAME QUOTED_TEXT ';' { parser.CurrentShaderState().passName = ShaderParser::UpperCased($2); }
  | KW_DETAIL_LEVEL number ';' { parser.CurrentShaderState().lod = ShaderParser::Truncate($2); }
  | KW_META tag_block { parser.MergeTagsIntoState(); }
  | KW_INPUTS binding_block { parser.ApplyBindingsToState(); }
  | KW_MATERIAL '{' material_items '}'
  | KW_FOG '{' fog_items '}'
  | KW_COLOR color_value ';' { parser.CurrentShaderState().color = parser.Color(); }
  | KW_LIGHTING on_off ';' { parser.CurrentShaderState().lighting = static_cast<uint8_t>($2); }
  | KW_SEPARATE_SPECULAR on_off ';' { parser.CurrentShaderState().separateSpecular = static_cast<uint8_t>($2); }
  | KW_ALPHA_TO_COVERAGE on_off ';' { parser.CurrentShaderState().alphaToCoverage = static_cast<uint8_t>($2); }
  | KW_DEPTH_WRITE on_off ';' { parser.CurrentShaderState().depthWrite = static_cast<uint8_t>($2); }
  | KW_COLOR_MATERIAL COLOR_MATERIAL ';' { parser.CurrentShaderState().colorMaterialMode = $2; }
  | KW_DEPTH_TEST COMPARE ';' { parser.CurrentShaderState().depthCompare = $2; }
  | KW_DEPTH_TEST KW_OFF ';' { parser.CurrentShaderState().depthCompare = orrery::kCompareOff; }
  | KW_ALPHA_TEST COMPARE scalar ';'
      { parser.CurrentShaderState().alphaCompare = $2; parser.CurrentShaderState().alphaReference = $3; }
  | KW_ALPHA_TEST KW_OFF ';' { parser.CurrentShaderState().alphaCompare = orrery::kCompareOff; }
  | KW_CULL CULL_FACE ';' { parser.CurrentShaderState().cullMode = $2; }
  | KW_CULL KW_OFF ';' { parser.CurrentShaderState().cullMode = orrery::kCullOff; }
  | KW_BLEND BLEND_FACTOR BLEND_FACTOR ';'
      {
        orrery::ShaderStateDecl& state = parser.CurrentShaderState();
        state.srcBlend = state.srcBlendAlpha = $2;
        state.dstBlend = state.dstBlendAlpha = $3;
      }
  | KW_BLEND BLEND_FACTOR BLEND_FACTOR ',' BLEND_FACTOR BLEND_FACTOR ';'
      {
        orrery::ShaderStateDecl& state = parser.CurrentShaderState();
        state.srcBlend = $2;
        state.dstBlend = $3;
        state.srcBlendAlpha = $5;
        state.dstBlendAlpha = $6;
      }
  | KW_BLEND KW_OFF ';'
      {
        orrery::ShaderStateDecl& state = parser.CurrentShaderState();
        state.srcBlend = state.srcBlendAlpha = orrery::kBlendOne;
        state.dstBlend = state.dstBlendAlpha = orrery::kBlendZero;
      }
  | KW_BLEND_OP BLEND_OPERATION ';' { parser.CurrentShaderState().blendOp = parser.CurrentShaderState().blendOpAlpha = $2; }
  | KW_BLEND_OP BLEND_OPERATION ',' BLEND_OPERATION ';'
      { parser.CurrentShaderState().blendOp = $2; parser.CurrentShaderState().blendOpAlpha = $4; }
  | KW_COLOR_MASK COLOR_MASK_WORD ';' { parser.CurrentShaderState().colorMask = $2; }
  | KW_DEPTH_OFFSET number ',' number ';'
      { parser.CurrentShaderState().offsetFactor = $2; parser.CurrentShaderState().offsetUnits = $4; }
  | error
  ;

on_off
  : KW_ON { $$ = 1; }
  | KW_OFF { $$ = 0; }
  ;

scalar
  : number { $$ = ShaderParser::Scalar($1); }
  | name { $$ = ShaderParser::Scalar($1); }
  ;

color_value
  : '(' scalar ',' scalar ',' scalar ')' { parser.SetColor(ShaderParser::Color($2, $4, $6, ShaderParser::Scalar(1.0f))); }
  | '(' scalar ',' scalar ',' scalar ',' scalar ')' { parser.SetColor(ShaderParser::Color($2, $4, $6, $8)); }
  | name { parser.SetColor(ShaderParser::Color($1)); }
  ;

tag_block
  : '{' { parser.BeginTags(); } tag_pairs '}'
  ;

tag_pairs
  : %empty
  | tag_pairs tag_pair
  ;

tag_pair
  : name_or_text '=' name_or_text ';' { parser.AddTag($1, $3); }
  | error
  ;

binding_block
  : '{' { parser.BeginBindings(); } binding_pairs '}'
  ;

binding_pairs
  : %empty
  | binding_pairs binding_pair
  ;

binding_pair
  : name ARROW BINDING_TARGET ';' { parser.AddBinding($1, $3); }
  | error
  ;

material_items
  : %empty
  | material_items material_item
  ;

material_item
  : KW_AMBIENT color_value ';' { parser.CurrentShaderState().ambient = parser.Color(); }
  | KW_DIFFUSE color_value ';' { parser.CurrentShaderState().diffuse = parser.Color(); }
  | KW_SPECULAR color_value ';' { parser.CurrentShaderState().specular = parser.Color(); }
  | KW_EMISSION color_value ';' { parser.CurrentShaderState().emission = parser.Color(); }
  | KW_SHININESS scalar ';' { parser.CurrentShaderState().shininess = $2; }
  | error
  ;

fog_items
  : %empty
  | fog_items fog_item
  ;

fog_item
  : KW_MODE FOG_MODE ';' { parser.CurrentShaderState().fogMode = $2; }
  | KW_COLOR color_value ';' { parser.CurrentShaderState().fogColor = parser.Color(); }
  | KW_DENSITY scalar ';' { parser.CurrentShaderState().fogDensity = $2; }
  | KW_RANGE scalar ',' scalar ';' { parser.CurrentShaderState().fogStart = $2; parser.CurrentShaderState().fogEnd = $4; }
  | error
  ;

/* ---- texture stages ---------------------------------------------------------- */

texture_stage
  : KW_STAGE name ';' { parser.AddPlainStage($2); }
  | KW_STAGE name '{' { parser.BeginStage(); } stage_items '}' { parser.EndStage($2); }
  ;

stage_items
  : %empty
  | stage_items stage_item
  ;

stage_item
  : KW_COMBINE combine_expression ';' { parser.SetStageCombiners($2, $2); }
  | KW_COMBINE combine_expression ',' combine_expression ';'
      { parser.SetStageCombiners($2, $4 | orrery::kCombinerAlphaExpressionBits); }
  | KW_CONSTANT_COLOR color_value ';' { parser.SetStageConstantColor(parser.Color()); }
  | KW_UV_MATRIX name ';' { parser.SetStageMatrix($2); }
  | error
  ;

combine_expression
  : combine_body combine_scale { $$ = ($2 << 24) | $1; }
  ;

combine_scale
  : %empty { $$ = 1; }
  | COMBINE_SCALE { $$ = static_cast<uint32_t>($1); }
  ;

combine_body
  : operand { $$ = CombinerWord($1, orrery::kCombinerReplace, 0); }
  | operand '*' operand { $$ = CombinerWord($1, orrery::kCombinerModulate, $3); }
  | operand COMBINE_OPERATION operand { $$ = CombinerWord($1, static_cast<uint32_t>($2), $3); }
  | COMBINE_FUNCTION '(' operand ',' operand ',' operand ')' { $$ = FunctionWord($1, $3, $5, $7); }
  ;

operand
  : operand_primary
  | COMBINE_ONE_MINUS operand { $$ = $2 | static_cast<uint32_t>($1); }
  ;

operand_primary
  : COMBINE_SOURCE { $$ = static_cast<uint32_t>($1); }
  | operand_primary '.' COMBINE_ALPHA { $$ = $1 | static_cast<uint32_t>($3); }
  | '(' operand ')' { $$ = $2; }
  ;

/* ---- programs ------------------------------------------------------------------ */

program_block
  : KW_PROGRAM name_or_text '{' { parser.BeginProgram(); } variants '}' { parser.EndProgram($2); }
  ;

variants
  : %empty
  | variants variant
  ;

variant
  : KW_VARIANT optional_tag '{' { parser.BeginVariant($2); } variant_items '}' { parser.EndVariant(); }
  ;

optional_tag
  : %empty { $$ = orrery::ShaderTextView{nullptr, 0}; }
  | QUOTED_TEXT
  ;

variant_items
  : %empty
  | variant_items variant_item
  ;

variant_item
  : KW_TEXT { parser.BeginProgramText(); } text_parts ';' { parser.EndProgramText(); }
  | KW_INPUTS binding_block { parser.ApplyBindingsToVariant(); }
  | KW_KEYWORDS keyword_names ';' { parser.SetVariantKeywords(); }
  | KW_FLOAT name_or_text ':' number ';'
      { if (parser.Variant()) AddProgramValueParam(*parser.Variant(), ShaderParser::Truncate($4), 1, $2.View()); }
  | KW_VECTOR name_or_text ':' number ';'
      { if (parser.Variant()) AddProgramValueParam(*parser.Variant(), ShaderParser::Truncate($4), 4, $2.View()); }
  | KW_VECTOR name_or_text '[' number ']' ':' number ';'
      {
        if (parser.Variant()) {
          AddProgramValueParam(*parser.Variant(), ShaderParser::Truncate($7), ShaderParser::Truncate($4), $2.View());
        }
      }
  | KW_MATRIX name_or_text ':' number ';'
      { if (parser.Variant()) AddProgramMatrixParam(*parser.Variant(), ShaderParser::Truncate($4), $2.View(), 4); }
  | KW_MATRIX name_or_text '[' number ']' ':' number ';'
      {
        if (parser.Variant()) {
          AddProgramMatrixParam(*parser.Variant(), ShaderParser::Truncate($7), $2.View(), ShaderParser::Truncate($4));
        }
      }
  | KW_TEXTURE DIMENSION name_or_text ';' { parser.AddShortTextureParam($3, $2); }
  | KW_TEXTURE DIMENSION name_or_text ':' number ';'
      {
        if (parser.Variant()) {
          const int32_t unit = ShaderParser::Truncate($5);
          AddProgramTextureParam(*parser.Variant(), unit, $3.View(), $2, unit);
        }
      }
  | KW_TEXTURE DIMENSION name_or_text ':' number ',' number ';'
      {
        if (parser.Variant()) {
          AddProgramTextureParam(*parser.Variant(), ShaderParser::Truncate($5), $3.View(), $2,
                                 ShaderParser::Truncate($7));
        }
      }
  | KW_BUFFER name_or_text ':' number ';'
      { if (parser.Variant()) AddProgramBufferParam(*parser.Variant(), ShaderParser::Truncate($4), $2.View()); }
  | KW_CONSTANT_BUFFER name_or_text '[' number ']' ';'
      { if (parser.Variant()) AddConstantBufferDecl(*parser.Variant(), $2.View(), ShaderParser::Truncate($4)); }
  | KW_CONSTANT_BUFFER_SLOT name_or_text ':' number ';'
      { if (parser.Variant()) AddConstantBufferBind(*parser.Variant(), $2.View(), ShaderParser::Truncate($4)); }
  | error
  ;

/* A variant's text: literal texts and names of the shader's shared texts,
   joined in order. */
text_parts
  : text_part
  | text_parts text_part
  ;

text_part
  : literal_text { if (!parser.AppendProgramText($1)) YYABORT; }
  | name { if (!parser.AppendSharedText($1)) YYABORT; }
  ;

literal_text
  : PROGRAM_TEXT
  | QUOTED_TEXT
  ;

keyword_names
  : %empty
  | keyword_names name_or_text { parser.AddVariantKeyword($2); }
  ;

%%

namespace orrery {

int ShaderParser::Run() { return orr_shader_parse(*this); }

}  // namespace orrery
