// No page module imports itself through others: a circle makes the order
// in which modules start depend on which one is imported first, and a value
// read from a module still starting is undefined. Only imports that remain
// at run time count (`import type` and imports of types alone are erased).
//
// And each module stays in its home: the pet page (`pet/`), each other page
// (`pages/<name>/`) and the code they share (`shared/`). A page imports its
// own modules and shared ones, never another page's; shared modules import
// only shared ones. Every import counts here, types and tests included: code
// two pages use lives in `shared/`.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The relative modules a source imports at run time.
function runtimeImports(text: string): string[] {
  const source = ts.createSourceFile('module.ts', text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const found: string[] = [];
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      const clause = statement.importClause;
      if (clause?.isTypeOnly) continue;
      const bindings = clause?.namedBindings;
      const typesAlone =
        clause !== undefined &&
        !clause.name &&
        bindings !== undefined &&
        ts.isNamedImports(bindings) &&
        bindings.elements.length > 0 &&
        bindings.elements.every((element) => element.isTypeOnly);
      if (typesAlone) continue;
      found.push((statement.moduleSpecifier as ts.StringLiteral).text);
    } else if (ts.isExportDeclaration(statement) && statement.moduleSpecifier && !statement.isTypeOnly) {
      found.push((statement.moduleSpecifier as ts.StringLiteral).text);
    }
  }
  return found.filter((specifier) => specifier.startsWith('.'));
}

// Every relative module a source names: imports and re-exports of values or
// types alone, and dynamic imports.
function allImports(text: string): string[] {
  const source = ts.createSourceFile('module.ts', text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [first] = node.arguments;
      if (first && ts.isStringLiteralLike(first)) found.push(first.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found.filter((specifier) => specifier.startsWith('.'));
}

// The home of a module under the pages' root: "shared", "pet" or
// "pages/<name>"; null for the checks at the top.
function home(root: string, path: string): string | null {
  const parts = relative(root, path).split(sep);
  if (parts.length < 2 || parts[0].startsWith('..')) return null;
  if (parts[0] === 'pages') return parts.length > 2 ? `pages/${parts[1]}` : null;
  return parts[0];
}

// The imports that leave their home for another one than "shared", as
// "from -> to" paths under the root.
function crossedHomes(root: string, modules: ReadonlyMap<string, string>): string[] {
  const crossed: string[] = [];
  for (const [path, text] of modules) {
    const from = home(root, path);
    if (from === null) continue;
    for (const specifier of allImports(text)) {
      const target = resolve(dirname(path), specifier);
      const to = home(root, target);
      if (to !== from && to !== 'shared') crossed.push(`${relative(root, path)} -> ${relative(root, target)}`);
    }
  }
  return crossed.sort();
}

// The circles among the modules (path -> text): each as its sorted paths.
function importCircles(modules: ReadonlyMap<string, string>): string[][] {
  const edges = new Map<string, string[]>();
  for (const [path, text] of modules) {
    const targets = runtimeImports(text)
      .map((specifier) => resolve(dirname(path), specifier))
      .map((base) => [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((candidate) => modules.has(candidate)))
      .filter((target): target is string => target !== undefined);
    edges.set(path, targets);
  }
  // Tarjan's strongly connected components; a component of two or more
  // modules, or one importing itself, is a circle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  let counter = 0;
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of edges.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || (edges.get(node) ?? []).includes(node)) circles.push(component.sort());
  };
  for (const node of edges.keys()) if (!index.has(node)) visit(node);
  return circles;
}

function pageModules(root: string, { tests = false } = {}): Map<string, string> {
  const modules = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name) && (tests || !/\.test\.tsx?$/.test(entry.name))) modules.set(path, readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return modules;
}

describe('import circles', () => {
  it.each([
    ['a circle of three', { 'a.ts': "import { b } from './b';", 'b.ts': "export { c } from './c';", 'c.ts': "import a from './a';" }, [['a.ts', 'b.ts', 'c.ts']]],
    ['a module importing itself', { 'a.ts': "import { a } from './a.ts';" }, [['a.ts']]],
    ['a folder index in the circle', { 'a.ts': "import './b';", 'b/index.ts': "import { a } from '../a';" }, [['a.ts', 'b/index.ts']]],
    ['types only, either way', { 'a.ts': "import type { B } from './b';", 'b.ts': "import { type A } from './a';" }, []],
    ['a type beside a value still counts', { 'a.ts': "import { type B, b } from './b';", 'b.ts': "import { a } from './a';" }, [['a.ts', 'b.ts']]],
    ['a chain without a way back', { 'a.ts': "import './b';", 'b.ts': "import 'vitest';" }, []],
  ])('finds %s', (_name, files, expected) => {
    const modules = new Map(Object.entries(files).map(([path, text]) => [resolve('/pages', path), text]));
    const circles = importCircles(modules).map((circle) => circle.map((path) => relative('/pages', path)));
    expect(circles).toEqual(expected);
  });

  it('none among the page modules', () => {
    const root = dirname(fileURLToPath(import.meta.url));
    const circles = importCircles(pageModules(root)).map((circle) => circle.map((path) => relative(root, path)));
    expect(circles).toEqual([]);
    // It reads and parses every page module: seconds on a busy machine.
  }, 60_000);
});

describe('module homes', () => {
  it.each([
    ['a page reaching into the pet', { 'pages/chat/chat.ts': "import { a } from '../../pet/core/commands';" }, ['pages/chat/chat.ts -> pet/core/commands']],
    ['a type alone, re-exported', { 'pages/chat/chat.ts': "export type { A } from '../menu/store';" }, ['pages/chat/chat.ts -> pages/menu/store']],
    ['a test, by a dynamic import', { 'pet/a.test.ts': "const m = await import('../pages/menu/store');" }, ['pet/a.test.ts -> pages/menu/store']],
    ['a type named in place', { 'shared/a.ts': "let b: import('../pet/b').B;" }, ['shared/a.ts -> pet/b']],
    [
      'its own home and shared code',
      { 'pages/chat/chat.ts': "import { a } from './a';\nimport { b } from '../../shared/b';", 'pet/core/c.ts': "import '../d';" },
      [],
    ],
    ['the checks at the top', { 'a.test.ts': "import './pet/a';\nimport './pages/menu/b';" }, []],
  ])('finds %s', (_name, files, expected) => {
    const modules = new Map(Object.entries(files).map(([path, text]) => [resolve('/src', path), text]));
    expect(crossedHomes('/src', modules)).toEqual(expected);
  });

  it('none among the page modules and their tests', () => {
    const root = dirname(fileURLToPath(import.meta.url));
    expect(crossedHomes(root, pageModules(root, { tests: true }))).toEqual([]);
  }, 60_000);
});
