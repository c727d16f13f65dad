// Checks a value a page sends against the shape the shell's reader takes
// (NATIVE_SHAPES, written by the build from the native table), as the
// native tests check the shell's side: every required field present, no
// key the shell does not read, each value of its kind. For the page tests:
// a structural type lets a page send a field the shell never reads when it
// comes from a spread or a variable; this finds it.

import { NATIVE_ARG_SHAPES, NATIVE_SHAPES } from './generated/nativeCommands';

type ShapeData =
  | { ref: string }
  | { kind: 'number' | 'integer' | 'boolean' | 'text' | 'null' | 'any' }
  | { kind: 'literal'; values: unknown[] }
  | { kind: 'list' | 'map'; item: ShapeData }
  | { kind: 'object'; fields: { key: string; optional: boolean; shape: ShapeData }[] }
  | { kind: 'oneOf'; options: ShapeData[] };

const shapes = NATIVE_SHAPES as Record<string, ShapeData>;

function place(error: string): number {
  return error.split(': ')[0].length;
}

function contradicts(option: ShapeData, value: unknown, where: string): boolean {
  const shape = 'ref' in option ? shapes[option.ref] : option;
  if (!shape || !('kind' in shape) || shape.kind !== 'object' || typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return shape.fields.some(
    (field) => 'kind' in field.shape && field.shape.kind === 'literal' && record[field.key] !== undefined && check(field.shape, record[field.key], where) !== null,
  );
}

function check(shape: ShapeData, value: unknown, where: string): string | null {
  if ('ref' in shape) {
    const named = shapes[shape.ref];
    return named ? check(named, value, where) : `${where}: no shape named ${shape.ref}`;
  }
  const isObject = typeof value === 'object' && value !== null && !Array.isArray(value);
  switch (shape.kind) {
    case 'any':
      return null;
    case 'null':
      return value === null ? null : `${where}: null expected`;
    case 'number':
      return typeof value === 'number' ? null : `${where}: a number expected`;
    case 'integer':
      return Number.isInteger(value) ? null : `${where}: a whole number expected`;
    case 'boolean':
      return typeof value === 'boolean' ? null : `${where}: true or false expected`;
    case 'text':
      return typeof value === 'string' ? null : `${where}: a text expected`;
    case 'literal':
      return shape.values.includes(value) ? null : `${where}: ${JSON.stringify(value)} is not one of the values it takes`;
    case 'list': {
      if (!Array.isArray(value)) return `${where}: a list expected`;
      for (let index = 0; index < value.length; index += 1) {
        const error = check(shape.item, value[index], `${where}[${index}]`);
        if (error) return error;
      }
      return null;
    }
    case 'map': {
      if (!isObject) return `${where}: an object expected`;
      for (const [key, item] of Object.entries(value)) {
        const error = check(shape.item, item, `${where}.${key}`);
        if (error) return error;
      }
      return null;
    }
    case 'object': {
      if (!isObject) return `${where}: an object expected`;
      const record = value as Record<string, unknown>;
      // A key left undefined is not sent (JSON drops it).
      for (const key of Object.keys(record)) {
        if (record[key] !== undefined && !shape.fields.some((field) => field.key === key)) return `${where}.${key}: a key that is not read`;
      }
      for (const field of shape.fields) {
        if (record[field.key] === undefined) {
          if (field.optional) continue;
          return `${where}.${field.key}: missing`;
        }
        const error = check(field.shape, record[field.key], `${where}.${field.key}`);
        if (error) return error;
      }
      return null;
    }
    case 'oneOf': {
      // The error of the option the value means: not one whose fixed field
      // (a literal, as `visible: false`) it contradicts; of those, the one
      // that names the deepest place.
      let best: string | null = null;
      let bestContradicted = true;
      for (const option of shape.options) {
        const error = check(option, value, where);
        if (!error) return null;
        const contradicted = contradicts(option, value, where);
        if (best === null || (bestContradicted && !contradicted) || (contradicted === bestContradicted && place(error) > place(best))) {
          best = error;
          bestContradicted = contradicted;
        }
      }
      return best ?? `${where}: no shape takes it`;
    }
  }
}

// Null when `value` has the native shape `name`, else where it differs
// ("scene.tokens[0].radius: a number expected").
export function checkNativeShape(name: string, value: unknown, where = 'value'): string | null {
  return check({ ref: name }, value, where);
}

// Null when every described argument of a call to `command` has its native
// shape, else where the first differs ("draw_play_game.scene.time: missing").
export function checkNativeArgs(command: string, args: Record<string, unknown>): string | null {
  const described = (NATIVE_ARG_SHAPES[command] ?? {}) as Record<string, ShapeData>;
  for (const [key, shape] of Object.entries(described)) {
    if (args[key] === undefined) continue;
    const error = check(shape, args[key], `${command}.${key}`);
    if (error) return error;
  }
  return null;
}
