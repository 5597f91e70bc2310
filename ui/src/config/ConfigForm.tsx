import { Button, Divider, Form, Input, InputNumber, Select, Switch } from 'antd';
import type { Rule } from 'antd/es/form';
import { Fragment, useMemo } from 'react';
import { notify } from '../frame/notify';
import { invoke } from '../shell';
import {
  type FormField,
  describeLeaf,
  flattenSchema,
  groupFields,
  isEmptyValue,
  unflattenValues,
  valueAtPath,
} from './schema';

export const SAVED = 'Config successfully saved';
export const SAVE_FAILED = 'Failed save config: ';

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The drop-down list lives outside the form's box; its own class carries the form's look there.
const popup = { popup: { root: 'personalisation-select-dropdown' } };

function control(field: FormField) {
  const choices = field.options.map((o) => ({ value: o, label: String(o) }));
  switch (field.kind) {
    case 'select':
      return <Select allowClear options={choices} disabled={field.readonly} classNames={popup} />;
    case 'multiselect':
      return (
        <Select
          mode="tags"
          allowClear
          options={choices}
          disabled={field.readonly}
          classNames={popup}
        />
      );
    case 'switch':
      return <Switch disabled={field.readonly} />;
    case 'number':
      return <InputNumber style={{ width: '100%' }} disabled={field.readonly} />;
    case 'textarea':
      return <Input.TextArea rows={10} disabled={field.readonly} />;
    default:
      return <Input disabled={field.readonly} />;
  }
}

// The form's own names for the fields: dotted keys may hold any character, and the widget
// library would read some of them ("__proto__") as something else.
const fieldName = (index: number) => `field-${index}`;

// The engine's configuration as a form built from the server's schema, saved back with
// save_config. The values stay as edited whatever the save's outcome.
export function ConfigForm({ schema, config }: { schema: unknown; config: unknown }) {
  const [form] = Form.useForm();
  const fields = useMemo(
    () => flattenSchema(schema).map(([key, leaf], i) => describeLeaf(key, leaf, i)),
    [schema],
  );
  // Taken once, when the form is first shown.
  const initialValues = useMemo(
    () => Object.fromEntries(fields.map((f, i) => [fieldName(i), valueAtPath(config, f.key)])),
    [],
  );

  const save = async () => {
    const values = unflattenValues(fields.map((f, i) => [f.key, form.getFieldValue(fieldName(i))]));
    try {
      await invoke('save_config', { config: values });
      notify('success', SAVED);
    } catch (error) {
      notify('error', SAVE_FAILED + errorText(error));
    }
  };

  const rules = (field: FormField): Rule[] =>
    field.required
      ? [
          {
            required: true,
            validator: (_, value) =>
              isEmptyValue(value)
                ? Promise.reject(new Error(`Please enter ${field.label}`))
                : Promise.resolve(),
          },
        ]
      : [];

  return (
    <Form
      form={form}
      name="config"
      className="config-form"
      layout="vertical"
      autoComplete="off"
      initialValues={initialValues}
      onFinish={() => void save()}
    >
      {groupFields(fields).map((group) => (
        <Fragment key={group[0].index}>
          {group.map((field) => (
            <Form.Item
              key={field.index}
              name={fieldName(field.index)}
              label={field.label}
              hidden={field.hidden}
              rules={rules(field)}
              valuePropName={field.kind === 'switch' ? 'checked' : 'value'}
            >
              {control(field)}
            </Form.Item>
          ))}
          <Divider />
        </Fragment>
      ))}
      <Button type="primary" htmlType="submit">
        Сохранить
      </Button>
    </Form>
  );
}
