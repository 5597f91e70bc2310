// The configuration form's schema and values as plain data: the schema's leaves by dotted key,
// the configuration's value at a dotted key, and the nested object rebuilt from the form.

// The attributes of one leaf of the schema; `field` marks an object as a leaf.
export interface SchemaField {
  field: unknown;
  label?: unknown;
  required?: unknown;
  readonly?: unknown;
  hidden?: unknown;
  options?: unknown;
}

// A plain value (text, number, boolean, or null) stands for a leaf without attributes.
export type SchemaLeaf = SchemaField | string | number | boolean | null;

const hasOwn = (value: object, name: string) => Object.prototype.hasOwnProperty.call(value, name);

function isLeafObject(value: unknown): value is SchemaField {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && hasOwn(value, 'field');
}

// A group: an object, other than a leaf, whose members give the keys below it.
function isGroup(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && !hasOwn(value, 'field');
}

// The server writes every object's members in the byte order of their keys, and that is the
// order of the form. A parsed object would list all-digit names first, so the names are put back
// in byte order here (code-point order is UTF-8 byte order).
function byteOrder(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = x[i].codePointAt(0)! - y[i].codePointAt(0)!;
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

function members(value: Record<string, unknown> | unknown[]): Array<[string, unknown]> {
  if (Array.isArray(value)) return value.map((element, index) => [String(index), element]);
  return Object.keys(value)
    .sort(byteOrder)
    .map((name) => [name, value[name]]);
}

const join = (path: string, name: string) => (path === '' ? name : `${path}.${name}`);

function flattenInto(
  value: Record<string, unknown> | unknown[],
  path: string,
  out: Array<[string, SchemaLeaf]>,
): void {
  for (const [name, member] of members(value)) {
    const key = join(path, name);
    if (Array.isArray(member)) {
      member.forEach((element, index) => {
        const elementKey = join(key, String(index));
        // Arrays hold groups. A leaf or a plain value standing in an array becomes one field
        // under its index, instead of one field per attribute (or per character of a text).
        if (isGroup(element) || Array.isArray(element)) flattenInto(element, elementKey, out);
        else out.push([elementKey, element as SchemaLeaf]);
      });
    } else if (isGroup(member)) {
      flattenInto(member, key, out);
    } else {
      // A leaf, a plain value, or null (which the form shows as a plain text input).
      out.push([key, member as SchemaLeaf]);
    }
  }
}

// The schema's leaves by dotted key, depth first in schema order. A schema that is neither an
// object nor an array has no leaves.
export function flattenSchema(schema: unknown): Array<[string, SchemaLeaf]> {
  const out: Array<[string, SchemaLeaf]> = [];
  if (typeof schema === 'object' && schema !== null) {
    flattenInto(schema as Record<string, unknown>, '', out);
  }
  return out;
}

// The value at a dotted key of the configuration; undefined as soon as a step is missing.
export function valueAtPath(config: unknown, key: string): unknown {
  let current = config;
  for (const name of key.split('.')) {
    if (Array.isArray(current)) {
      if (!/^\d+$/.test(name) || Number(name) >= current.length) return undefined;
      current = current[Number(name)];
    } else if (typeof current === 'object' && current !== null && hasOwn(current, name)) {
      current = (current as Record<string, unknown>)[name];
    } else {
      return undefined;
    }
  }
  return current;
}

type Container = Record<string, unknown> | unknown[];

const isContainer = (value: unknown): value is Container =>
  typeof value === 'object' && value !== null;

// Sets a member as the object's own, whatever its name ("__proto__" included).
function put(container: Container, name: string, value: unknown): void {
  Object.defineProperty(container, name, { value, writable: true, enumerable: true, configurable: true });
}

// Elements that were never set are sent as null.
function fillHoles(value: unknown): void {
  if (!isContainer(value)) return;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      if (!(i in value)) value[i] = null;
      fillHoles(value[i]);
    }
  } else {
    Object.values(value).forEach(fillHoles);
  }
}

// The nested configuration rebuilt from the form's values, taken in the order given. A segment
// followed by an all-digit one makes an array; a value that is undefined is left out.
export function unflattenValues(values: Array<[string, unknown]>): Record<string, unknown> {
  const root: Record<string, unknown> = {};
  for (const [key, value] of values) {
    const names = key.split('.');
    let current: Container = root;
    for (let i = 0; i < names.length - 1; i++) {
      const name = names[i];
      let next = hasOwn(current, name) ? (current as Record<string, unknown>)[name] : undefined;
      // A key that runs through another field's plain value (keys "a" and "a.b") replaces it
      // with the container the longer key needs.
      if (!isContainer(next)) {
        next = /^\d+$/.test(names[i + 1]) ? [] : {};
        put(current, name, next);
      }
      current = next as Container;
    }
    if (value !== undefined) put(current, names[names.length - 1], value);
  }
  fillHoles(root);
  return root;
}

export type FieldKind = 'select' | 'multiselect' | 'switch' | 'number' | 'textarea' | 'text';

// What the form shows for one leaf.
export interface FormField {
  index: number;
  key: string;
  kind: FieldKind;
  label: string;
  required: boolean;
  readonly: boolean;
  hidden: boolean;
  options: Array<string | number | boolean>;
}

const KINDS: Record<string, FieldKind> = {
  select: 'select',
  multiselect: 'multiselect',
  'input[checkbox]': 'switch',
  'input[number]': 'number',
  'input[textarea]': 'textarea',
};

// A leaf's control, label and flags. A label that is missing, empty or not a text gives the
// dotted key; `options` that is not a list gives no choices, and choices that are not plain
// values are left out.
export function describeLeaf(key: string, leaf: SchemaLeaf, index = 0): FormField {
  const attributes: Partial<SchemaField> = isLeafObject(leaf) ? leaf : {};
  const kind = typeof attributes.field === 'string' && hasOwn(KINDS, attributes.field)
    ? KINDS[attributes.field]
    : 'text';
  const label = typeof attributes.label === 'string' && attributes.label !== '' ? attributes.label : key;
  const options = Array.isArray(attributes.options)
    ? attributes.options.filter(
        (o): o is string | number | boolean =>
          typeof o === 'string' || typeof o === 'number' || typeof o === 'boolean',
      )
    : [];
  return {
    index,
    key,
    kind,
    label,
    required: attributes.required === true,
    readonly: attributes.readonly === true,
    hidden: attributes.hidden === true,
    options,
  };
}

// The fields grouped by the first segment of their keys: groups in the order of their first key,
// fields in flatten order within a group.
export function groupFields(fields: FormField[]): FormField[][] {
  const groups = new Map<string, FormField[]>();
  for (const field of fields) {
    const first = field.key.split('.')[0];
    const group = groups.get(first);
    if (group) group.push(field);
    else groups.set(first, [field]);
  }
  return [...groups.values()];
}

// "No value": nothing, an empty text or an empty list.
export function isEmptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);
}
