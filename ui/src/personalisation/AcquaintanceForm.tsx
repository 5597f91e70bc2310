import { Flex, Form, Input } from 'antd';

// Four questions about the user. The answers stay in the page: nothing is sent or stored.
export function AcquaintanceForm() {
  return (
    <Form name="acquaintance" layout="vertical" autoComplete="off">
      <Flex gap={10}>
        <Form.Item name="address" label="How should Nuvo address you?" style={{ flex: 1 }}>
          <Input />
        </Form.Item>
        <Form.Item name="profession" label="What do you do for a living?" style={{ flex: 1 }}>
          <Input />
        </Form.Item>
      </Flex>
      <Form.Item name="character" label="What characteristics should Nuvo have?">
        <Input.TextArea rows={5} />
      </Form.Item>
      <Form.Item name="data" label="Anything else Nuvo should know about you?">
        <Input.TextArea rows={5} />
      </Form.Item>
    </Form>
  );
}
