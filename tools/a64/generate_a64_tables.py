#!/usr/bin/env python3
"""Writes the A64 encoding, operand-rule and system-name tables from LLVM's
AArch64 TableGen records.

Input: the JSON dump of `llvm-tblgen-16 --dump-json` over lib/Target/AArch64/AArch64.td
(see README.md beside this file for how to make it). Output, into the given folder:
  encodings.txt      one line per encoding ("I") and per printable alias ("A"), 11 columns
  rules.txt          operand-syntax rules named by the templates, 4 columns
  sysregs.txt        "op0 op1 CRn CRm op2<TAB>name"
  sysops.txt         "kind op1 CRn CRm op2<TAB>name"
  pstate.txt         "op1 op2 crm-pattern<TAB>name"

Where the program's code tests a name (a field, an operand symbol, a family), that name comes
from one of the mapping tables below, so that the C++ side reads in architecture terms while
the records stay LLVM's. Standard library only.

Usage: generate_a64_tables.py aarch64.json resources/arm64
"""
import json
import os
import re
import sys

# ---------------------------------------------------------------------------------------------
# Mapping tables

# LLVM format class -> family name used by the decoder, renderers and branch classification.
# Classes missing here keep their LLVM name (SVE and SME format classes already use the
# architecture's encoding-class names, for example "sve_int_bin_pred_arit_0").
FAMILY_NAMES = {
    'BranchImm': 'branch_imm', 'CallImm': 'branch_imm',
    'BranchCond': 'condbranch',
    'BaseCmpBranch': 'compbranch',
    'BaseTestBranch': 'testbranch',
    'BranchReg': 'branch_reg', 'BaseBranchReg': 'branch_reg', 'AuthBranchTwoOperands': 'branch_reg',
    'AuthOneOperand': 'branch_reg', 'AuthReturn': 'branch_reg', 'SpecialReturn': 'branch_reg',
    'ExceptionGeneration': 'exception',
    'BaseLogicalImm': 'log_imm', 'BaseLogicalSReg': 'log_shift',
    'AddSubImmShift': 'addsub_imm', 'BaseAddSubImm': 'addsub_imm',
    'BaseAddSubEReg': 'addsub_ext', 'BaseAddSubEReg64': 'addsub_ext',
    'BaseAddSubSReg': 'addsub_shift',
    'LoadStore8RO': 'ldst_regoff', 'LoadStore16RO': 'ldst_regoff', 'LoadStore32RO': 'ldst_regoff',
    'LoadStore64RO': 'ldst_regoff', 'LoadStore128RO': 'ldst_regoff', 'BasePrefetchRO': 'ldst_regoff',
    'BaseLoadStoreUI': 'ldst_pos', 'PrefetchUI': 'ldst_pos',
    'BaseLoadStorePairOffset': 'ldstpair_off', 'LoadPairPreIdx': 'ldstpair_pre',
    'StorePairPreIdx': 'ldstpair_pre', 'LoadPairPostIdx': 'ldstpair_post',
    'StorePairPostIdx': 'ldstpair_post', 'BaseLoadStorePairNoAlloc': 'ldstnapair_offs',
    'LoadPreIdx': 'ldst_immpre', 'StorePreIdx': 'ldst_immpre',
    'LoadPostIdx': 'ldst_immpost', 'StorePostIdx': 'ldst_immpost',
    'BaseLoadStoreUnscale': 'ldst_unscaled', 'BaseLoadStoreUnprivileged': 'ldst_unpriv',
    'LoadLiteral': 'loadlit', 'PrefetchLiteral': 'loadlit',
    'MemTagLoad': 'ldsttags', 'BaseMemTagStore': 'ldsttags', 'MemTagVector': 'ldsttags',
    'SystemXtI': 'systeminstrs', 'SystemLXtI': 'systeminstrs',
    'SystemPXtI': 'syspairinstrs', 'BaseSystemI': 'syspairinstrs',
    'CRmSystemI': 'barriers',
    'BaseMoveImmediate': 'movewide', 'BaseInsertImmediate': 'movewide',
    'BaseBitfieldImm': 'bitfield', 'BaseBitfieldImmWith2RegArgs': 'bitfield',
    'BaseExtractImm': 'extract',
    'BaseCondSelect': 'condsel', 'BaseCondSelectOp': 'condsel',
    'BaseCondComparisonImm': 'condcmp_imm', 'BaseCondComparisonReg': 'condcmp_reg',
    'ADRI': 'pcreladdr', 'UDFType': 'perm_undef', 'HintI': 'hints',
}

# Classes that carry scheduling or bookkeeping, never the encoding format.
MIXIN_CLASSES = {
    'Sched', 'SchedRW', 'Requires', 'SideEffects', 'Instruction', 'AArch64Inst', 'I', 'Pseudo',
    'InstructionEncoding', 'AArch64Unpredictable', 'SVEInstr2Rev', 'SVEPseudo2Instr',
    'SMEPseudo2Instr',
}

# Named fields by family that LLVM leaves unnamed: the renderers read them (access size,
# extend option, flag-setting bit, top bit of a test-bit number), mostly over fixed bits.
FIXED_FIELDS = {
    'ldst_regoff': [('size', 30, 2), ('option', 13, 3)],
    'ldst_pos': [('size', 30, 2)],
    'ldstpair_off': [('opc', 30, 2)], 'ldstpair_pre': [('opc', 30, 2)],
    'ldstpair_post': [('opc', 30, 2)], 'ldstnapair_offs': [('opc', 30, 2)],
    'testbranch': [('b5', 31, 1)],
    'addsub_ext': [('sf', 31, 1), ('S', 29, 1), ('option', 13, 3)],
    'addsub_imm': [('sf', 31, 1)], 'addsub_shift': [('sf', 31, 1)],
    'log_imm': [('sf', 31, 1), ('N', 22, 1)], 'log_shift': [('sf', 31, 1)],
    'movewide': [('sf', 31, 1)], 'bitfield': [('sf', 31, 1), ('opc', 29, 2), ('N', 22, 1)],
    'extract': [('sf', 31, 1)],
}

# Register classes -> (letter, names the stack pointer at 31).
REGISTER_CLASSES = {
    'GPR64': ('X', False), 'GPR64z': ('X', False), 'GPR64common': ('X', False),
    'GPR64sp': ('X', True), 'GPR64sp0': ('X', True),
    'GPR32': ('W', False), 'GPR32z': ('W', False), 'GPR32common': ('W', False),
    'GPR32sp': ('W', True),
    'FPR8': ('B', False), 'FPR8Op': ('B', False), 'FPR16': ('H', False), 'FPR16Op': ('H', False),
    'FPR32': ('S', False), 'FPR32Op': ('S', False), 'FPR64': ('D', False), 'FPR64Op': ('D', False),
    'FPR128': ('Q', False), 'FPR128Op': ('Q', False),
}
SP_REGISTER_CLASSES = {'GPR64sponly', 'GPR32sponly'}
REGISTER_SUFFIXES = {'n', 'd', 't', 'm', 's', 'a', 't1', 't2', 'dn'}

# Operand classes whose bits carry architecture fields of other names: class ->
# list of (first bit, last bit of the operand value, field name).
FIELD_SPLITS = {
    'addsub_shifted_imm32': [(0, 11, 'imm12'), (12, 13, 'sh')],
    'addsub_shifted_imm64': [(0, 11, 'imm12'), (12, 13, 'sh')],
    'logical_imm32': [(12, 12, 'N'), (6, 11, 'immr'), (0, 5, 'imms')],
    'logical_imm64': [(12, 12, 'N'), (6, 11, 'immr'), (0, 5, 'imms')],
    'adrlabel': [(0, 1, 'immlo'), (2, 20, 'immhi')],
    'adrplabel': [(0, 1, 'immlo'), (2, 20, 'immhi')],
    'movimm32_shift': [(4, 5, 'hw')], 'movimm64_shift': [(4, 5, 'hw')],
    'tbz_imm0_31_diag': [(0, 4, 'b40'), (5, 5, 'b5')], 'tbz_imm32_63': [(0, 4, 'b40'), (5, 5, 'b5')],
    'arith_shift32': [(6, 7, 'shift'), (0, 5, 'imm6')], 'arith_shift64': [(6, 7, 'shift'), (0, 5, 'imm6')],
    'logical_shift32': [(6, 7, 'shift'), (0, 5, 'imm6')], 'logical_shift64': [(6, 7, 'shift'), (0, 5, 'imm6')],
    'arith_extend': [(3, 5, 'option'), (0, 2, 'imm3')], 'arith_extend64': [(3, 5, 'option'), (0, 2, 'imm3')],
    # Only the top option bit is free when the extended register is 64-bit.
    'arith_extendlsl64': [(3, 5, 'option_sign'), (0, 2, 'imm3')],
}

# Operand classes that rename their whole value: class -> field name.
FIELD_RENAMES = {
    'am_b_target': 'imm26', 'am_bl_target': 'imm26', 'am_brcond': 'imm19', 'am_ldrlit': 'imm19',
    'am_tbrcond': 'imm14', 'movimm32_imm': 'imm16', 'movimm64_imm': 'imm16',
    'timm32_0_65535': 'imm16', 'timm64_0_65535': 'imm16',
    'uimm12s1': 'imm12', 'uimm12s2': 'imm12', 'uimm12s4': 'imm12', 'uimm12s8': 'imm12',
    'uimm12s16': 'imm12', 'simm7s4': 'imm7', 'simm7s8': 'imm7', 'simm7s16': 'imm7',
    'simm9': 'imm9', 'simm9s16': 'imm9',
}

# Operand classes -> (template symbols, [(operand symbol, [field names])]); "{F}" stands for
# the operand's single field. Classes not listed get a generic operand that no renderer knows,
# so their instructions list as ".inst" until a renderer covers them.
OPERANDS = {
    'addsub_shifted_imm32': ('R:hash R:imm R:optional_shift', [('<imm>', ['imm12']), ('<shift>', ['sh'])]),
    'addsub_shifted_imm64': ('R:hash R:imm R:optional_shift', [('<imm>', ['imm12']), ('<shift>', ['sh'])]),
    'logical_imm32': ('R:hash R:imm', [('<imm>', ['N', 'imms', 'immr'])]),
    'logical_imm64': ('R:hash R:imm', [('<imm>', ['N', 'imms', 'immr'])]),
    'adrlabel': ('R:label', [('<label>', ['immhi', 'immlo'])]),
    'adrplabel': ('R:label', [('<label>', ['immhi', 'immlo'])]),
    'am_b_target': ('R:label', [('<label>', ['imm26'])]),
    'am_bl_target': ('R:label', [('<label>', ['imm26'])]),
    'am_brcond': ('R:label', [('<label>', ['imm19'])]),
    'am_ldrlit': ('R:label', [('<label>', ['imm19'])]),
    'am_tbrcond': ('R:label', [('<label>', ['imm14'])]),
    'movimm32_imm': ('R:hash R:imm', [('<imm>', ['imm16'])]),
    'movimm64_imm': ('R:hash R:imm', [('<imm>', ['imm16'])]),
    'movimm32_shift': ('R:optional_shift_hw', [('<shift>', ['hw'])]),
    'movimm64_shift': ('R:optional_shift_hw', [('<shift>', ['hw'])]),
    'timm32_0_65535': ('R:hash R:imm', [('<imm>', ['imm16'])]),
    'timm64_0_65535': ('R:hash R:imm', [('<imm>', ['imm16'])]),
    'tbz_imm0_31_diag': ('R:hash R:imm', [('<imm>', ['b5', 'b40'])]),
    'tbz_imm32_63': ('R:hash R:imm', [('<imm>', ['b5', 'b40'])]),
    'ccode': ('R:cond', [('<cond>', ['cond'])]),
    'uimm12s1': ('R:hash R:pimm', [('<pimm>', ['imm12'])]),
    'uimm12s2': ('R:hash R:pimm', [('<pimm>', ['imm12'])]),
    'uimm12s4': ('R:hash R:pimm', [('<pimm>', ['imm12'])]),
    'uimm12s8': ('R:hash R:pimm', [('<pimm>', ['imm12'])]),
    'uimm12s16': ('R:hash R:pimm', [('<pimm>', ['imm12'])]),
    'simm7s4': ('R:hash R:imm', [('<imm>', ['imm7'])]),
    'simm7s8': ('R:hash R:imm', [('<imm>', ['imm7'])]),
    'simm7s16': ('R:hash R:imm', [('<imm>', ['imm7', 'simm7'])]),
    'simm9': ('R:hash R:simm', [('<simm>', ['imm9'])]),
    'simm9s16': ('R:hash R:simm', [('<simm>', ['imm9'])]),
    'arith_shift32': ('R:optional_shift_amount', [('<shift>', ['shift']), ('<amount>', ['imm6'])]),
    'arith_shift64': ('R:optional_shift_amount', [('<shift>', ['shift']), ('<amount>', ['imm6'])]),
    'logical_shift32': ('R:optional_shift_amount', [('<shift>', ['shift']), ('<amount>', ['imm6'])]),
    'logical_shift64': ('R:optional_shift_amount', [('<shift>', ['shift']), ('<amount>', ['imm6'])]),
    'arith_extend': ('R:optional_extend', [('<extend>', ['option']), ('<amount>', ['imm3'])]),
    'arith_extend64': ('R:optional_extend', [('<extend>', ['option']), ('<amount>', ['imm3'])]),
    'arith_extendlsl64': ('R:optional_extend', [('<extend>', ['option']), ('<amount>', ['imm3'])]),
}
# Register-offset extends: the operand value is sign:do-shift; option and S are named over it.
REGOFF_EXTENDS = re.compile(r'^ro_[WX]extend(8|16|32|64|128)$')
REGOFF_SPLIT = [(1, 1, 'option_sign'), (0, 0, 'S')]
REGOFF_OPERAND = ('R:optional_extend_regoff', [('<extend>', ['option']), ('<amount>', ['S'])])

# Where a literal for one sub-operand of a complex operand lands in the operand's bits:
# class -> [(first bit, width, divisor)] by sub-operand. Classes not listed give one bit per
# sub-operand, the first sub-operand highest (register-offset extends: sign, then do-shift).
SUBOPERAND_BITS = {
    'addsub_shifted_imm32': [(0, 12, 1), (12, 2, 12)],
    'addsub_shifted_imm64': [(0, 12, 1), (12, 2, 12)],
}

# Plain immediates whose whole value is one field: (class, Inst variable) -> field name.
IMMEDIATE_NAMES = {
    ('uimm16', 'imm'): 'imm16', ('imm0_31', 'imm'): 'imm5', ('imm32_0_31', 'imm'): 'imm5', ('imm0_63', 'imm'): 'imm6',
}
# The rotate amount of EXTR sits in the field that bitfield moves call imms.
EXTRACT_IMMEDIATE = 'imms'

# Plain immediates whose value is one field of the same name.
PLAIN_IMMEDIATES = {
    'imm0_63': None, 'imm0_31': None, 'imm0_15': None, 'imm32_0_31': None, 'uimm16': None, 'imm32_0_15': None, 'imm32_0_31': None,
}

# Aliases that LLVM writes in C++ rather than as InstAlias records, with the architecture's
# conditions: (instructions, alias name, template, extra operands, condition, preferred).
# "{Rd}" in a template stands for the instruction's operand on that field.
NOT_AL_NV = "(u! (IN cond (set '111x')))"
MOVE_WIDE = "(u! (&& (call IsZero imm16) (!= hw '00')))"
HAND_ALIASES = [
    (['MOVZWi', 'MOVZXi'], 'MOV', 'L:MOV R:SPACE {Rd} R:COMMA R:hash R:imm', [('<imm>', ['imm16', 'hw'])],
     MOVE_WIDE, 'true'),
    (['MOVNXi'], 'MOV', 'L:MOV R:SPACE {Rd} R:COMMA R:hash R:imm', [('<imm>', ['imm16', 'hw'])], MOVE_WIDE, 'true'),
    (['MOVNWi'], 'MOV', 'L:MOV R:SPACE {Rd} R:COMMA R:hash R:imm', [('<imm>', ['imm16', 'hw'])],
     '(&& %s (u! (call IsOnes imm16)))' % MOVE_WIDE, 'true'),
    (['ORRWri', 'ORRXri'], 'MOV', 'L:MOV R:SPACE {Rd} R:COMMA R:hash R:imm', [('<imm>', ['N', 'imms', 'immr'])],
     "(== Rn '11111')", '(u! (call MoveWidePreferred sf N imms immr))'),
    (['CSINCWr', 'CSINCXr'], 'CSET', 'L:CSET R:SPACE {Rd} R:COMMA R:invcond', [('<invcond>', ['cond'])],
     "(&& (&& (== Rm '11111') (== Rn '11111')) %s)" % NOT_AL_NV, 'true'),
    (['CSINVWr', 'CSINVXr'], 'CSETM', 'L:CSETM R:SPACE {Rd} R:COMMA R:invcond', [('<invcond>', ['cond'])],
     "(&& (&& (== Rm '11111') (== Rn '11111')) %s)" % NOT_AL_NV, 'true'),
    (['CSINCWr', 'CSINCXr'], 'CINC', 'L:CINC R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:invcond', [('<invcond>', ['cond'])],
     "(&& (&& (!= Rm '11111') (!= Rn '11111')) (&& (== Rn Rm) %s))" % NOT_AL_NV, 'true'),
    (['CSINVWr', 'CSINVXr'], 'CINV', 'L:CINV R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:invcond', [('<invcond>', ['cond'])],
     "(&& (&& (!= Rm '11111') (!= Rn '11111')) (&& (== Rn Rm) %s))" % NOT_AL_NV, 'true'),
    (['CSNEGWr', 'CSNEGXr'], 'CNEG', 'L:CNEG R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:invcond', [('<invcond>', ['cond'])],
     '(&& (== Rn Rm) %s)' % NOT_AL_NV, 'true'),
    (['SBFMWri', 'SBFMXri'], 'SBFIZ', 'L:SBFIZ R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], '(< (call UInt imms) (call UInt immr))', 'true'),
    (['SBFMWri', 'SBFMXri'], 'SBFX', 'L:SBFX R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], '(call BFXPreferred sf (idx opc 1) imms immr)', 'true'),
    (['UBFMWri'], 'LSL', 'L:LSL R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:shift', [('<shift>', ['immr'])],
     "(&& (!= imms '011111') (== (+ imms 1) immr))", 'true'),
    (['UBFMXri'], 'LSL', 'L:LSL R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:shift', [('<shift>', ['immr'])],
     "(&& (!= imms '111111') (== (+ imms 1) immr))", 'true'),
    (['UBFMWri', 'UBFMXri'], 'UBFIZ', 'L:UBFIZ R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], '(< (call UInt imms) (call UInt immr))', 'true'),
    (['UBFMWri', 'UBFMXri'], 'UBFX', 'L:UBFX R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], '(call BFXPreferred sf (idx opc 1) imms immr)', 'true'),
    (['BFMWri', 'BFMXri'], 'BFC', 'L:BFC R:SPACE {Rd} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], "(&& (== Rn '11111') (< (call UInt imms) (call UInt immr)))", 'true'),
    (['BFMWri', 'BFMXri'], 'BFI', 'L:BFI R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], "(&& (!= Rn '11111') (< (call UInt imms) (call UInt immr)))", 'true'),
    (['BFMWri', 'BFMXri'], 'BFXIL', 'L:BFXIL R:SPACE {Rd} R:COMMA {Rn} R:COMMA R:hash R:lsb R:COMMA R:hash R:width',
     [('<lsb>', ['immr']), ('<width>', ['imms'])], '(>= (call UInt imms) (call UInt immr))', 'true'),
    (['HINT'], 'BTI', 'L:BTI R:SPACE R:op_btihint_op_imm', [('<imm>', ['imm'])],
     "(IN imm (set '0100010' '0100100' '0100110'))", 'true'),
    (['SYSPxt_XZR'], 'SYSP', 'L:SYSP R:SPACE {op1} R:COMMA {Cn} R:COMMA {Cm} R:COMMA {op2}', [], 'true', 'true'),
    (['DUPM_ZI'], 'MOV', 'L:MOV R:SPACE {Zd} R:COMMA R:hash R:imm', [('<imm>', ['N', 'imms', 'immr'])],
     'true', '(call SVEMoveMaskPreferred (:: (:: N immr) imms))'),
]

# Operations that LLVM's printer names in C++ (printSysAlias), not from a table.
FIXED_SYSOPS = [
    'BRB 1 7 2 4\tIALL', 'BRB 1 7 2 5\tINJ',
    'CFP 3 7 3 4\tRCTX', 'DVP 3 7 3 5\tRCTX', 'COSP 3 7 3 6\tRCTX', 'CPP 3 7 3 7\tRCTX',
]

# InstAliases that LLVM's printer overrides in C++: a 64-bit UBFM is never written uxtb/uxth/uxtw.
# The fmov #0.0 of a DUP of zero: of two aliases of one priority LLVM's printer tries the one
# with more operands first, so it writes mov z0.d, #0.
PRINTER_OVERRIDES = {('UBFMXri', 'uxtb'), ('UBFMXri', 'uxth'), ('UBFMXri', 'uxtw'),
                     ('DUP_ZI_H', 'fmov'), ('DUP_ZI_S', 'fmov'), ('DUP_ZI_D', 'fmov')}

# Operands that LLVM's decoder fills from another operand's bits in C++: the ZA fill and
# spill offset repeats the slice index.
SAME_BITS = {('LDR_ZA', 'offset'): 'imm4', ('STR_ZA', 'offset'): 'imm4'}

# Alias operands that LLVM's printer writes at another width than its record says:
# (instruction, mnemonic) -> {alias operand: register class}.
ALIAS_REGISTER_CLASSES = {
    ('SBFMXri', 'sxtb'): {'src': 'GPR32'}, ('SBFMXri', 'sxth'): {'src': 'GPR32'},
    ('SBFMXri', 'sxtw'): {'src': 'GPR32'},
}

# Rules that the templates above name: name -> (kind, display, body).
FIXED_RULES = {
    'SPACE': ('T', '', '%20%20'), 'COMMA': ('T', '', ',%20'), 'BANG': ('T', '', '!'),
    'DOT': ('T', '', '.'), 'UInteger': ('T', '', ''), 'SInteger': ('T', '', ''), 'Real': ('T', '', ''),
    'hash': ('C', '#', 'L:# | -'), 'OPT_SPACE': ('C', '%20', 'R:SPACE | -'),
    'imm': ('R', '<imm>', 'R:UInteger'), 'simm': ('R', '<simm>', 'R:SInteger'),
    'pimm': ('R', '<pimm>', 'R:UInteger'), 'label': ('R', '<label>', 'R:hash R:SInteger'),
    'cond': ('R', '<cond>', 'L:EQ'), 'nzcv': ('R', '<nzcv>', 'R:UInteger'),
    'immr': ('R', '<immr>', 'R:UInteger'), 'imms': ('R', '<imms>', 'R:UInteger'),
    'lsb': ('R', '<lsb>', 'R:UInteger'), 'width': ('R', '<width>', 'R:UInteger'),
    'shift': ('R', '<shift>', 'L:LSL'), 'amount': ('R', '<amount>', 'R:UInteger'),
    'extend': ('R', '<extend>', 'L:UXTW'), 'invcond': ('R', '<invcond>', 'L:NE'),
    'mask': ('R', '<mask>', 'R:UInteger'), 'op_btihint_op_imm': ('R', '<imm>', 'R:UInteger'),
    'shift_default': ('R', '', ''), 'amount_default': ('R', '', ''), 'extend_default': ('R', '', ''),
    'optional_shift': ('C', '', 'R:shift_default | R:COMMA R:shift'),
    'optional_shift_hw': ('C', '', 'R:shift_default | R:COMMA L:LSL R:SPACE R:hash R:shift'),
    'optional_shift_amount': ('C', '', 'R:COMMA R:shift R:SPACE R:hash R:amount | R:shift_default R:amount_default'),
    'optional_amount': ('C', '', 'R:amount_default | R:SPACE R:hash R:amount'),
    'optional_extend': ('C', '', 'R:extend_default | R:COMMA R:extend R:optional_amount'),
    'optional_amount_regoff': ('C', '', 'R:amount_default | R:SPACE R:amount'),
    'optional_extend_regoff': ('C', '', 'R:extend_default | R:COMMA R:extend R:optional_amount_regoff'),
}

# ---------------------------------------------------------------------------------------------


def dname(v):
    return v['def'] if isinstance(v, dict) and v.get('kind') == 'def' else None


def bits_value(bits):
    return sum(1 << i for i, b in enumerate(bits) if b == 1)


class Generator:
    def __init__(self, records):
        self.D = records
        self.instances = records['!instanceof']
        self.rules = dict(FIXED_RULES)
        self.lines = []          # instruction lines, then alias lines
        self.index = {}          # instruction name -> line index
        self.info = {}           # instruction name -> parsed encoding

    # ---- encodings

    def decodable(self):
        for name in self.instances['Instruction']:
            r = self.D[name]
            if r['Namespace'] != 'AArch64' or r['isPseudo'] or r['isCodeGenOnly'] or r['isAsmParserOnly']:
                continue
            inst = r.get('Inst')
            if isinstance(inst, list) and len(inst) == 32:
                yield name

    def family(self, r):
        classes = [c for c in r['!superclasses'] if c not in MIXIN_CLASSES]
        llvm = classes[-1] if classes else 'unknown'
        return FAMILY_NAMES.get(llvm, llvm)

    def operand_list(self, r):
        """[(class, name, [sub-operand (class, name)])] of outs then ins."""
        out = []
        for dag in (r['OutOperandList'], r['InOperandList']):
            for arg, nm in dag['args']:
                if isinstance(arg, dict) and arg.get('kind') == 'dag':
                    cls = arg['operator']['def']
                    subs = [(None, sub) for _, sub in arg['args']]
                else:
                    cls = dname(arg)
                    subs = None
                if subs is None:
                    info = self.D.get(cls, {}).get('MIOperandInfo')
                    if isinstance(info, dict) and info.get('args'):
                        subs = [(dname(a), n) for a, n in info['args']]
                out.append((cls, nm, subs))
        return out

    def sub_classes(self, cls):
        info = self.D.get(cls, {}).get('MIOperandInfo')
        if isinstance(info, dict) and info.get('args'):
            return [dname(a) for a, _ in info['args']]
        return []

    def splits_for(self, cls, var):
        if cls in FIELD_SPLITS:
            return FIELD_SPLITS[cls]
        if cls and REGOFF_EXTENDS.match(cls):
            return REGOFF_SPLIT
        if cls in FIELD_RENAMES:
            return [(0, 63, FIELD_RENAMES[cls])]
        if (cls, var) in IMMEDIATE_NAMES:
            return [(0, 63, IMMEDIATE_NAMES[(cls, var)])]
        return None

    def encoding(self, name):
        r = self.D[name]
        soft = bits_value(r.get('SoftFail') or [])
        mask = value = 0
        var_bits = {}
        for i, b in enumerate(r['Inst']):
            if b in (0, 1):
                if not (soft >> i) & 1:
                    mask |= 1 << i
                    value |= b << i
            elif isinstance(b, dict) and b.get('kind') in ('varbit', 'var'):
                var_bits.setdefault(b['var'], []).append((i, b.get('index', 0)))
        family = self.family(r)
        operands = self.operand_list(r)
        # Which operand class names each Inst variable (sub-operands carry their own class).
        var_class = {}
        for cls, nm, subs in operands:
            var_class.setdefault(nm, cls)
            if subs:
                sub_cls = self.sub_classes(cls) or [None] * len(subs)
                for (scls, sn), mcls in zip(subs, sub_cls):
                    var_class.setdefault(sn, scls or mcls)
        # Name every bit, then gather runs of consecutive bits with one name.
        named = []   # (inst bit, field name, var, var bit)
        for var, pairs in var_bits.items():
            splits = self.splits_for(var_class.get(var), var)
            if name.startswith('STGP') and var_class.get(var) == 'simm7s16':
                splits = [(0, 63, 'simm7')]
            if family == 'extract' and var == 'imm':
                splits = [(0, 63, EXTRACT_IMMEDIATE)]
            for ib, vb in pairs:
                fname = var
                if splits:
                    for lo, hi, nm in splits:
                        if lo <= vb <= hi:
                            fname = nm
                            break
                named.append((ib, fname, var, vb))
        named.sort()
        runs = []
        for ib, fname, var, vb in named:
            last = runs[-1] if runs else None
            if last and last['name'] == fname and last['var'] == var and last['lsb'] + last['width'] == ib \
                    and last['varlsb'] + last['width'] == vb:
                last['width'] += 1
            else:
                runs.append(dict(name=fname, var=var, lsb=ib, width=1, varlsb=vb))
        # A name split across non-adjacent bits gets numbered pieces.
        seen = {}
        for run in sorted(runs, key=lambda x: -x['lsb']):
            n = seen.get(run['name'], 0)
            seen[run['name']] = n + 1
            if n:
                run['name'] = '%s_%d' % (run['name'], n)
        # The shift amount of MOVZ/MOVN/MOVK is named hw over its two top bits only.
        fields = [(x['name'], x['lsb'], x['width']) for x in runs]
        names = {x['name'] for x in runs}
        for fname, lsb, width in FIXED_FIELDS.get(family, []):
            if fname not in names:
                fields.append((fname, lsb, width))
        fields.sort(key=lambda f: -f[1])
        return dict(name=name, mask=mask, value=value, fields=fields, runs=runs, family=family,
                    operands=operands, record=r, var_class=var_class)

    # ---- operand symbols and templates

    def fields_of_var(self, enc, var):
        return [x for x in sorted(enc['runs'], key=lambda x: -x['lsb']) if x['var'] == var]

    def register_pieces(self, cls, var, enc):
        if cls not in REGISTER_CLASSES:
            return None
        letter, sp = REGISTER_CLASSES[cls]
        m = re.match(r'^(?:R|X|W|[BHSDQ])([a-z]+\d?)$', var)
        if not m or m.group(1) not in REGISTER_SUFFIXES:
            return None
        runs = self.fields_of_var(enc, var)
        if len(runs) != 1:
            return None
        suffix = m.group(1)
        if sp:
            symbol = '<%s%s|%s>' % (letter, suffix, 'SP' if letter == 'X' else 'WSP')
            rule = '%s%sSP' % (letter, suffix)
        else:
            symbol = '<%s%s>' % (letter, suffix)
            rule = '%s%s' % (letter, suffix)
        self.rules[rule] = ('R', symbol, 'L:%s R:UInteger' % letter)
        return ('R:' + rule, [(symbol, [runs[0]['name']])])

    def operand_pieces(self, enc, cls, var):
        """Template text and operand entries for one (sub-)operand."""
        got = self.register_pieces(cls, var, enc)
        if got:
            return got
        runs = self.fields_of_var(enc, var)
        present = {x['name'] for x in runs} | {f[0] for f in enc['fields']}
        if cls in OPERANDS:
            template, ops = OPERANDS[cls]
            out = []
            for symbol, names in ops:
                kept = [n for n in names if n in present]
                out.append((symbol, kept))
            return (template, out)
        if cls and REGOFF_EXTENDS.match(cls):
            return REGOFF_OPERAND
        if cls in PLAIN_IMMEDIATES and len(runs) == 1:
            fname = runs[0]['name']
            if enc['family'] == 'extract':
                return ('R:hash R:lsb', [('<lsb>', [fname])])
            symbol = {'nzcv': '<nzcv>', 'immr': '<immr>', 'imms': '<imms>', 'mask': '<mask>'}.get(fname, '<imm>')
            rule = symbol.strip('<>')
            return ('R:hash R:' + rule, [(symbol, [fname])])
        # Generic: the operand keeps its LLVM name; no renderer knows it yet.
        rule = 'op_%s' % re.sub(r'[^A-Za-z0-9_]', '_', '%s_%s' % (cls, var))
        symbol = '<%s>' % var
        self.rules[rule] = ('R', symbol, 'R:UInteger')
        names = [x['name'] for x in runs]
        if not names and (enc['name'], var) in SAME_BITS:
            names = [SAME_BITS[(enc['name'], var)]]
        return ('R:' + rule, [(symbol, names)])

    def complex_pieces(self, enc, cls, name, subs):
        """A complex operand: its sub-operands rendered one after the other."""
        sub_cls = self.sub_classes(cls) or [None] * len(subs)
        template = []
        ops = []
        for (scls, sn), mcls in zip(subs, sub_cls):
            t, o = self.operand_pieces(enc, scls or mcls, sn)
            template.append(t)
            ops += o
        return (' '.join(template), ops)

    def pieces_by_name(self, enc):
        out = {}
        for cls, nm, subs in enc['operands']:
            if subs and any(sn in {x['var'] for x in enc['runs']} for _, sn in subs):
                out[nm] = self.complex_pieces(enc, cls, nm, subs)
                continue
            out[nm] = self.operand_pieces(enc, cls, nm)
        return out

    def template(self, asm, pieces):
        """LLVM assembly string -> template symbols and the operand entries it uses."""
        # Escaped braces are register-list text, not syntax variants.
        asm = asm.replace('\\{', '\x01').replace('\\}', '\x02')
        asm = re.sub(r'\{([^{}|]*)\|[^{}]*\}', r'\1', asm)   # first syntax variant
        asm = re.sub(r'\{([^{}|]*)\}', r'\1', asm)            # a lone variant is always written
        asm = asm.replace('\x01', '{').replace('\x02', '}')
        m = re.match(r'^([^\s]*)\s*(.*)$', asm, re.S)
        head, rest = m.group(1), m.group(2)
        symbols = []
        used = []

        def literal(text):
            for piece in text.split(' '):
                if piece:
                    symbols.append('L:' + piece.replace('%', '%25'))

        def operand(name):
            if name not in pieces:
                return False
            t, o = pieces[name]
            # Optional groups write their own leading comma.
            if t.startswith('R:optional_') and symbols and symbols[-1] == 'R:COMMA':
                symbols.pop()
            symbols.extend(t.split())
            used.extend(o)
            return True

        def walk(text):
            pos = 0
            for mm in re.finditer(r'\$\{([A-Za-z0-9_]+)(?::[^}]*)?\}|\$([A-Za-z0-9_]+)', text):
                chunk = text[pos:mm.start()]
                pos = mm.end()
                emit_text(chunk)
                if not operand(mm.group(1) or mm.group(2)):
                    return False
            emit_text(text[pos:])
            return True

        def emit_text(chunk):
            parts = re.split(r'(, |\s+)', chunk)
            for p in parts:
                if not p:
                    continue
                if p == ', ':
                    symbols.append('R:COMMA')
                elif p.isspace():
                    symbols.append('R:SPACE')
                else:
                    literal(p.upper())

        if not walk(head):
            return None
        if rest.strip():
            symbols.append('R:SPACE')
            if not walk(rest):
                return None
        return symbols, used

    # ---- lines

    def instruction_lines(self):
        names = sorted(self.decodable(), key=lambda n: (self.D[n]['DecoderNamespace'] != '', n))
        for name in names:
            enc = self.encoding(name)
            pieces = self.pieces_by_name(enc)
            got = self.template(enc['record']['AsmString'], pieces)
            if got is None:
                symbols, used = ['L:' + name], []
            else:
                symbols, used = got
            enc['pieces'] = pieces
            self.info[name] = enc
            self.index[name] = len(self.lines)
            self.lines.append(self.line('I', name, enc['mask'], enc['value'], enc['fields'], used,
                                        symbols, 'true', 'true', -1, enc['family']))

    @staticmethod
    def line(kind, name, mask, value, fields, operands, template, condition, preferred, alias_of, family):
        ops = {}
        for symbol, names in operands:
            ops.setdefault(symbol, names)
        op_text = ' '.join('%s=%s' % (s, '+'.join(n)) if n else s for s, n in sorted(ops.items()))
        field_text = ','.join('%s:%d:%d' % f for f in fields)
        return '\t'.join([kind, name, '%08X' % mask, '%08X' % value, field_text, op_text,
                          ' '.join(template), condition, preferred, str(alias_of), family])

    # ---- aliases

    def register_encoding(self, reg):
        r = self.D.get(reg)
        if not r or 'HWEncoding' not in r:
            return None
        return bits_value(r['HWEncoding'])

    def is_register_class(self, cls):
        supers = self.D.get(cls, {}).get('!superclasses', [])
        return 'RegisterClass' in supers or 'RegisterOperand' in supers

    def flat_operands(self, enc):
        """MC operand slots without tied inputs: (class, operand name, sub index, sub count, var)."""
        outs = {a[1] for a in enc['record']['OutOperandList']['args']}
        ins = {a[1] for a in enc['record']['InOperandList']['args']}
        # "$Zd = $_Zd": the input tied to an output has no place in an alias's result.
        tied = set()
        for a, b in re.findall(r'\$(\w+)\s*=\s*\$(\w+)', enc['record']['Constraints'] or ''):
            for inp, out in ((a, b), (b, a)):
                if inp in ins and inp not in outs and out in outs:
                    tied.add(inp)
        slots = []
        for cls, nm, subs in enc['operands']:
            if nm in tied:
                continue
            if subs:
                for k, (scls, sn) in enumerate(subs):
                    slots.append((cls, nm, k, len(subs), sn))
            else:
                slots.append((cls, nm, 0, 1, nm))
        return slots

    def literal_conditions(self, enc, cls, nm, k, count, var, value):
        # Operand classes whose field holds the value less one (the SVE element-count multiplier).
        if cls in ('sve_incdec_imm',):
            value -= 1
        runs = [x for x in enc['runs'] if x['var'] == (SAME_BITS.get((enc['name'], var)) or var)]
        lo, width = 0, 64
        if not runs:
            runs = [x for x in enc['runs'] if x['var'] == nm]
            if cls in SUBOPERAND_BITS:
                lo, width, divisor = SUBOPERAND_BITS[cls][k]
                value //= divisor
            else:
                lo, width = count - 1 - k, 1
            value = (value & ((1 << width) - 1)) << lo
        out = []
        for x in runs:
            if x['varlsb'] + x['width'] <= lo or x['varlsb'] >= lo + width:
                continue
            v = (value >> x['varlsb']) & ((1 << x['width']) - 1)
            out.append("(== %s '%s')" % (x['name'], format(v, '0%db' % x['width'])))
        return out

    def alias_lines(self):
        aliases = []
        for a in self.instances.get('InstAlias', []):
            r = self.D[a]
            if r['EmitPriority'] < 1:
                continue
            target = r['ResultInst']['operator']['def']
            if target not in self.info:
                continue
            # "[Xn, #0]" spellings and the arrangement-suffixed mnemonics of the other assembler
            # syntax ("orr.8h"): LLVM prints the plain form instead.
            if '#0]' in r['AsmString'] or re.match(r'^\s*[a-z0-9]+\.\d+[bhsdq]\s', r['AsmString']):
                continue
            mnemonic = re.match(r'^\s*([^\s{]+)', r['AsmString']).group(1)
            if (target, mnemonic) in PRINTER_OVERRIDES:
                continue
            got = self.alias(r, self.info[target])
            if got:
                aliases.append((target, r['EmitPriority'], got, -len(aliases)))
        for targets, name, template, operands, condition, preferred in HAND_ALIASES:
            for target in targets:
                got = self.hand_alias(self.info[target], name, template, operands, condition, preferred)
                aliases.append((target, 0, got, 0))
        # Later alias lines win; put the highest priority, then the most specific, then the one
        # LLVM defines first, last.
        aliases.sort(key=lambda x: (self.index[x[0]], x[1], x[2][2].count('(==') + x[2][2].count('(!='), x[3]))
        for target, _, got, _ in aliases:
            name, symbols, condition, used = got[:4]
            preferred = got[4] if len(got) > 4 else 'true'
            enc = self.info[target]
            self.lines.append(self.line('A', name, 0, 0, [], used, symbols, condition, preferred,
                                        self.index[target], enc['family']))

    def hand_alias(self, enc, name, template, operands, condition, preferred):
        symbols, used = [], list(operands)
        for piece in template.split():
            m = re.match(r'^\{(\w+)\}$', piece)
            if not m:
                symbols.append(piece)
                continue
            t, o = self.operand_pieces(enc, enc['var_class'][m.group(1)], m.group(1))
            symbols += t.split()
            used += o
        return (name, symbols, condition, used, preferred)

    def tied_to_fields(self, enc, var, pieces):
        """An output tied to an input ("$Rn = $wback", "$Vt = $dst") has no bits of its own: an
        alias that names it reads the input's fields."""
        if not pieces or any(names for _, names in pieces[1]):
            return pieces
        for a, b in re.findall(r'\$(\w+)\s*=\s*\$(\w+)', enc['record']['Constraints'] or ''):
            partner = b if a == var else a if b == var else None
            if partner:
                names = [x['name'] for x in self.fields_of_var(enc, partner)]
                return (pieces[0], [(symbol, names) for symbol, _ in pieces[1]])
        return pieces

    def alias(self, r, enc):
        mnemonic = re.match(r'^\s*([^\s{]+)', r['AsmString']).group(1)
        widths = ALIAS_REGISTER_CLASSES.get((enc['name'], mnemonic), {})
        slots = self.flat_operands(enc)
        args = r['ResultInst']['args']
        conditions = []
        bound = {}      # alias operand name -> instruction operand pieces
        first_field = {}
        i = 0
        for arg, nm in args:
            if i >= len(slots):
                return None
            cls, opname, k, count, var = slots[i]
            d = dname(arg)
            if d is not None and d == cls and count > 1 and k == 0:
                # The whole complex operand.
                bound[nm] = enc['pieces'].get(opname)
                i += count
                continue
            i += 1
            if isinstance(arg, list) and all(b in (0, 1) for b in arg):
                arg = bits_value(arg)
            if isinstance(arg, int):
                conditions += self.literal_conditions(enc, cls, opname, k, count, var, arg & ((1 << 64) - 1))
                continue
            if d is None:
                return None
            rec = self.D.get(d, {})
            supers = rec.get('!superclasses', [])
            runs = [x for x in enc['runs'] if x['var'] == var]
            if 'Register' in supers and 'RegisterClass' not in supers:
                value = self.register_encoding(d)
                if value is None or len(runs) != 1:
                    return None
                conditions.append("(== %s '%s')" % (runs[0]['name'], format(value, '0%db' % runs[0]['width'])))
                continue
            if nm is None:
                return None
            d = widths.get(nm, d)
            inst_cls = enc['var_class'].get(var, cls) if count > 1 else cls
            if d in SP_REGISTER_CLASSES:
                if len(runs) != 1:
                    return None
                conditions.append("(== %s '11111')" % runs[0]['name'])
            elif d in REGISTER_CLASSES and inst_cls in REGISTER_CLASSES:
                if REGISTER_CLASSES[inst_cls][1] and not REGISTER_CLASSES[d][1]:
                    if len(runs) != 1:
                        return None
                    conditions.append("(!= %s '11111')" % runs[0]['name'])
            elif d != inst_cls and not (self.is_register_class(d) and self.is_register_class(inst_cls)):
                return None
            if nm in first_field:
                if len(runs) != 1 or not first_field[nm]:
                    return None
                conditions.append('(== %s %s)' % (runs[0]['name'], first_field[nm]))
                continue
            first_field[nm] = runs[0]['name'] if len(runs) == 1 else None
            if d in REGISTER_CLASSES and inst_cls in REGISTER_CLASSES and \
                    REGISTER_CLASSES[d][0] != REGISTER_CLASSES[inst_cls][0]:
                # The alias names the register at another width (sxtw x0, w1).
                bound[nm] = self.register_pieces(d, var, enc)
            elif d != inst_cls and d not in REGISTER_CLASSES and self.is_register_class(d) and count == 1:
                # The alias writes the register as its own class: "mov z0.d, d0", "mov p0.b, p1.b".
                bound[nm] = self.operand_pieces(enc, d, var)
            elif count > 1:
                bound[nm] = self.operand_pieces(enc, inst_cls, var)
            else:
                bound[nm] = self.tied_to_fields(enc, opname, enc['pieces'].get(opname))
        if i != len(slots):
            return None
        if any(v is None for v in bound.values()):
            return None
        got = self.template(r['AsmString'], bound)
        if got is None:
            return None
        symbols, used = got
        condition = 'true'
        for c in conditions:
            condition = c if condition == 'true' else '(&& %s %s)' % (condition, c)
        return (mnemonic.upper(), symbols, condition, used)

    # ---- rules

    def rule_lines(self):
        out = []
        for name in sorted(self.rules):
            kind, display, body = self.rules[name]
            out.append('\t'.join([name, kind, display.replace('%', '%25') if display not in ('%20',) else display, body]))
        return out

    # ---- system names

    def field_value(self, bits, lo, width):
        return (bits_value(bits) >> lo) & ((1 << width) - 1)

    def sysregs(self):
        out = {}
        for n in self.instances.get('SysReg', []):
            r = self.D[n]
            e = bits_value(r['Encoding'])
            key = (e >> 14 & 3, e >> 11 & 7, e >> 7 & 15, e >> 3 & 15, e & 7)
            out.setdefault(key, r['Name'])
        return ['%d %d %d %d %d\t%s' % (k + (v,)) for k, v in sorted(out.items())]

    def sysops(self):
        out = []
        for kind, cls in (('AT', 'AT'), ('DC', 'DC'), ('IC', 'IC'), ('TLBI', 'TLBIEntry')):
            for n in self.instances.get(cls, []):
                r = self.D[n]
                e = bits_value(r['Encoding'])
                out.append('%s %d %d %d %d\t%s' % (kind, e >> 11 & 7, e >> 7 & 15, e >> 3 & 15, e & 7,
                                                   r['Name'].upper()))
        # TLBIP (the SYSP pair form) covers the TLBI operations on an address.
        for line in list(out):
            if line.startswith('TLBI ') and re.search(r'VA|IPA', line.split('\t')[1]):
                out.append('TLBIP' + line[4:])
        return out + FIXED_SYSOPS

    def pstate(self):
        out = []
        for cls, pattern in (('PStateImm0_15', 'xxxx'), ('PStateImm0_1', '000x')):
            for n in self.instances.get(cls, []):
                r = self.D[n]
                e = bits_value(r['Encoding'])
                if cls == 'PStateImm0_1':
                    # CRm{3-1}:op1:op2
                    crm_hi, op1, op2 = e >> 6 & 7, e >> 3 & 7, e & 7
                    pattern = format(crm_hi, '03b') + 'x'
                else:
                    op1, op2 = e >> 3 & 7, e & 7
                out.append((op1, op2, pattern, r['Name']))
        for n in self.instances.get('SVCR', []):
            r = self.D[n]
            e = bits_value(r['Encoding'])
            out.append((3, 3, format(e, '03b') + 'x', 'SVCR' + r['Name'][4:] if r['Name'].startswith('SVCR') else r['Name']))
        out.sort()
        return ['%d %d %s\t%s' % x for x in out]


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        records = json.load(f)
    g = Generator(records)
    g.instruction_lines()
    g.alias_lines()
    os.makedirs(target, exist_ok=True)

    def write(name, lines):
        with open(os.path.join(target, name), 'w', newline='\n') as f:
            f.write('\n'.join(lines))

    write('encodings.txt', g.lines)
    write('rules.txt', g.rule_lines())
    write('sysregs.txt', g.sysregs())
    write('sysops.txt', g.sysops())
    write('pstate.txt', g.pstate())
    print('%d lines (%d aliases), %d rules' % (len(g.lines), len(g.lines) - len(g.index), len(g.rules)))


if __name__ == '__main__':
    main()
